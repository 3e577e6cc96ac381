import type { LogEntry } from './types';

export const LIVE_LOG_CAP = 1000;

/** Adds a live entry in front and keeps the newest entries only. */
export function withLiveEntry(entries: LogEntry[], entry: LogEntry): LogEntry[] {
  return [entry, ...entries].slice(0, LIVE_LOG_CAP);
}

/** Reads "YYYY-MM-DD HH:MM:SS" as local time; null when it is no such text. */
export function parseLocal(timestamp: string | undefined): Date | null {
  if (!timestamp) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(timestamp);
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function dayKey(entry: LogEntry): string {
  const d = parseLocal(entry.timestamp);
  return d ? `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}` : '';
}

export function timeText(entry: LogEntry): string {
  const d = parseLocal(entry.timestamp);
  if (!d) return entry.timestamp ?? '';
  // hourCycle, not hour12: false, which some locales render as 24:05:07 just after midnight.
  return d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
}

export function dayLabel(entry: LogEntry): string {
  const d = parseLocal(entry.timestamp);
  if (!d) return 'Unknown date';
  return d.toLocaleDateString(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });
}

/** A day separator goes above every entry whose day differs from the entry above it. */
export function startsNewDay(entries: LogEntry[], index: number): boolean {
  return index > 0 && dayKey(entries[index]) !== dayKey(entries[index - 1]);
}

export function typeLabel(type: string | undefined): string {
  return (type || 'info').toUpperCase();
}

export function typeColour(type: string | undefined): string {
  switch (type || 'info') {
    case 'success':
      return 'text-green-500';
    case 'info':
      return 'text-blue-500';
    case 'warning':
      return 'text-yellow-500';
    case 'error':
      return 'text-red-500';
    default:
      return 'text-gray-500';
  }
}

/** A data field counts only when it carries something (false, 0, "" and null do not). */
export function hasData(entry: LogEntry): boolean {
  return Boolean(entry.data);
}

export function downloadText(entries: LogEntry[]): string {
  return entries
    .map((e) => {
      let block = `[${e.timestamp ?? ''}] [${typeLabel(e.type)}] ${e.message ?? ''}`;
      if (hasData(e)) block += '\n' + JSON.stringify(e.data, null, 2);
      return block;
    })
    .join('\n\n');
}
