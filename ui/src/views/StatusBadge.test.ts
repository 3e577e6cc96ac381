import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import StatusBadge from './StatusBadge.svelte';

describe('StatusBadge', () => {
  it.each([
    ['connected', 'Connected', 'bg-green-500', true],
    ['connecting', 'Connecting...', 'bg-blue-500', true],
    ['reconnecting', 'Reconnecting...', 'bg-yellow-500', true],
    ['disconnected', 'Disconnected', 'bg-red-500', false],
    ['expired', 'Session Expired', 'bg-orange-500', false],
  ])('%s reads %s in %s, pulsing: %s', (status, label, colour, pulse) => {
    const { getByTestId } = render(StatusBadge, { status });
    const badge = getByTestId('status-badge');
    expect(badge.textContent?.trim()).toBe(label);
    expect(badge.querySelectorAll(`.${colour}`)).toHaveLength(2);
    expect(badge.querySelectorAll('.animate-pulse')).toHaveLength(pulse ? 1 : 0);
  });
});
