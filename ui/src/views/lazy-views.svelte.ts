// Views that are not in the first frame load on demand, each chunk once: the signed-in start
// runs only the code of the page it shows.
import type { Component } from 'svelte';

const loaders = {
  activation: () => import('./ActivationView.svelte'),
  notifications: () => import('./NotificationSettingsView.svelte'),
  settings: () => import('./SettingsView.svelte'),
  debug: () => import('./LogsView.svelte'),
  call: () => import('./NotificationWindow.svelte'),
  // Not a page: the user menu's drop-down, whose library the first frame does without.
  userMenu: () => import('./UserMenuDropdown.svelte'),
};
export type LazyViewName = keyof typeof loaders;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = Component<any>;
const loaded: Partial<Record<LazyViewName, AnyComponent>> = $state({});
const loading = new Map<LazyViewName, Promise<AnyComponent>>();

export function loadView(name: LazyViewName): Promise<AnyComponent> {
  let promise = loading.get(name);
  if (!promise) {
    promise = loaders[name]().then((m) => (loaded[name] = m.default as AnyComponent));
    promise.catch((error) => {
      loading.delete(name);
      console.error('Failed to load the view', name, error);
    });
    loading.set(name, promise);
  }
  return promise;
}

/** The view's component once its code is here (reactive), without asking for it. */
export function loadedView(name: LazyViewName): AnyComponent | undefined {
  return loaded[name];
}

/** The view's component once its code is here (reactive); asks for the code otherwise. */
export function viewOrLoad(name: LazyViewName): AnyComponent | undefined {
  const view = loaded[name];
  if (!view) void loadView(name).catch(() => {});
  return view;
}
