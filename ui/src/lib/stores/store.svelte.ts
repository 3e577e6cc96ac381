/** A reactive value that views can read but not assign: only its owner module holds `set`. */
export interface ReadonlyStore<T> {
  readonly value: T;
}

export function ownedStore<T>(initial: T): { store: ReadonlyStore<T>; set: (next: T) => void } {
  let current = $state.raw(initial);
  const store: ReadonlyStore<T> = Object.freeze({
    get value() {
      return current;
    },
  });
  return {
    store,
    set(next: T) {
      current = next;
    },
  };
}
