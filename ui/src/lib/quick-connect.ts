import {
  DEFAULT_BACKEND_URL,
  PRODUCTION_HOSTS,
  TEAMS_APP_ID_OTHER,
  TEAMS_APP_ID_PRODUCTION,
  TEAMS_WEB_HOST,
} from './constants';

// encodeURIComponent keeps exactly A-Z a-z 0-9 - _ . ! ~ * ' ( ) and writes upper-case escapes.
export function teamsCallingTabLink(serverAddress: string): string {
  const server = serverAddress || DEFAULT_BACKEND_URL;
  const appId = PRODUCTION_HOSTS.some((host) => server.includes(host)) ? TEAMS_APP_ID_PRODUCTION : TEAMS_APP_ID_OTHER;
  const context = encodeURIComponent(JSON.stringify({ subEntityId: 'connect-norvane:' }));
  return `msteams://${TEAMS_WEB_HOST}/l/entity/${appId}/calling-tab?context=${context}`;
}

export function browserConnectLink(serverAddress: string): string {
  return (serverAddress || DEFAULT_BACKEND_URL) + '/norvane/connect';
}
