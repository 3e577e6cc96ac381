import { ownedStore } from './store.svelte';

const page = ownedStore<string>('connection');
export const currentPage = page.store;

export function navigateTo(pageId: string): void {
  page.set(pageId);
}
