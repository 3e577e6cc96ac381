// The only way the front end reaches the native side. The native shell injects
// `window.__NORVANE__` before any page script runs; tests inject a fake instead.

export interface NorvaneBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  platform: string;
}

declare global {
  interface Window {
    __NORVANE__?: NorvaneBridge;
  }
}

const NO_BRIDGE = 'Not running inside the desktop shell';

function bridge(): NorvaneBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__NORVANE__;
}

/** True when the page runs inside the desktop shell; decided once, when the script loads. */
export const isDesktopShell: boolean = bridge() !== undefined;

/** Rejections carry the command's error text; turn whatever arrived into that text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return args === undefined ? b.invoke<T>(cmd) : b.invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.listen<T>(event, handler);
}

export function platformName(): string {
  return bridge()?.platform ?? '';
}

/**
 * Focus changes of this page's window. The web view forwards its window's focus to the
 * page's window object, so no native round trip is needed.
 */
export function onWindowFocusChanged(handler: (focused: boolean) => void): Promise<() => void> {
  const onFocus = () => handler(true);
  const onBlur = () => handler(false);
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);
  return Promise.resolve(() => {
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
  });
}
