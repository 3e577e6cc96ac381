import { describe, expect, it } from 'vitest';
import { timeText } from './logs';

describe('log row time', () => {
  it.each([
    ['2026-03-04 00:05:07', '00:05:07'],
    ['2026-03-04 13:45:00', '13:45:00'],
    ['2026-03-04 23:59:59', '23:59:59'],
  ])('%s reads %s on a 24-hour clock', (timestamp, shown) => {
    expect(timeText({ timestamp })).toBe(shown);
  });
});
