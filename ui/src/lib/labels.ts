export const POSITION_LABELS: Record<string, string> = {
  top_left: 'Top Left',
  top_right: 'Top Right',
  bottom_left: 'Bottom Left',
  bottom_right: 'Bottom Right',
};
export const positionLabel = (v: string | undefined) => POSITION_LABELS[v ?? ''] ?? 'Bottom Right';

export const THEME_LABELS: Record<string, string> = { system: 'Follow System', light: 'Light', dark: 'Dark' };
export const themeLabel = (v: string | undefined) => THEME_LABELS[v ?? ''] ?? 'Follow System';

export const TRIGGER_LABELS: Record<string, string> = {
  immediately: 'Immediately',
  after_accept: 'After Accept',
  after_established: 'After Call Established',
};
export const triggerLabel = (v: string | undefined) => TRIGGER_LABELS[v ?? ''] ?? 'After Accept';

/** Leading blanks, an optional sign, then the leading digits; null when there are none. */
export function lenientInt(text: string): number | null {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m ? parseInt(m[1], 10) : null;
}
