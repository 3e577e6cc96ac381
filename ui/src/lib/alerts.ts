import { toast } from 'svelte-sonner';

type Action = { label: string; onClick: () => void };

/**
 * An error the user has to do something about: it stays until dismissed (a passing toast
 * would vanish before it is read). An `id` replaces an earlier toast of the same id instead
 * of stacking a new one.
 */
export function actionableError(message: string, options: { description?: string; action?: Action; id?: string } = {}) {
  toast.error(message, {
    ...options,
    duration: Number.POSITIVE_INFINITY,
    cancel: { label: 'Dismiss', onClick: () => {} },
  });
}

/** Ids of the errors that stay until dismissed and are withdrawn once their cause is gone. */
export const ALERT = {
  activation: 'activation-failed',
  reconnect: 'reconnect-failed',
  keyring: 'keyring',
  reactivate: 'reactivate',
} as const;

/** `prefix` + `text`, unless the text already begins with that prefix. */
export function prefixed(prefix: string, text: string): string {
  return text.startsWith(prefix) ? text : prefix + text;
}

/** What to do when the keyring cannot give up the sign-in. */
export const KEYRING_HELP =
  "Unlock the login keyring in the desktop's passwords tool (or create one there); the app connects as soon as it can read the sign-in.";
