// What the notification page shows for a call, from the window's query.

export interface CallerView {
  displayName: string;
  phoneText: string;
  hasRealName: boolean;
  initials: string;
  callId: string;
  isTestCall: boolean;
  actionUrl: string | null;
  company: string;
  email: string;
}

const PHONE_ONLY = /^[\d\s\-+()]*$/;

export function callerFromQuery(query: URLSearchParams): CallerView {
  const from = query.get('from');
  const callerName = query.get('caller_name');

  const numberKnown = from !== null && from.trim() !== '' && from !== 'Unknown' && from !== 'unknown';
  const phoneText = numberKnown ? from : 'Anonymous';

  let displayName: string;
  if (callerName !== null && callerName.trim() !== '' && callerName !== 'Test Notification') displayName = callerName;
  else if (numberKnown) displayName = phoneText;
  else displayName = 'Anonymous';

  const hasRealName =
    displayName !== '' && displayName !== 'Anonymous' && displayName !== phoneText && !PHONE_ONLY.test(displayName);

  const callId = query.get('call_id') ?? 'N/A';
  return {
    displayName,
    phoneText,
    hasRealName,
    initials: hasRealName ? initialsOf(displayName) : '?',
    callId,
    isTestCall: callId.startsWith('test_'),
    actionUrl: query.get('action_url'),
    company: query.get('company') ?? '',
    email: query.get('email') ?? '',
  };
}

function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/);
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join('').toUpperCase();
  const first = Array.from(words[0])[0] ?? '';
  const last = Array.from(words[words.length - 1])[0] ?? '';
  return (first + last).toUpperCase();
}

/** Initials of the signed-in user: first letters of the space-separated pieces, at most two. */
export function getInitials(name: string): string {
  return name
    .split(' ')
    .map((piece) => Array.from(piece)[0] ?? '')
    .join('')
    .toUpperCase()
    .slice(0, 2);
}
