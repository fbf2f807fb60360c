// The package as the application's main process uses it, typed: hand a downloaded update over
// and quit; at the next start, tell the user how it went.
import {
  readInstallation,
  requestUpdate,
  UpdateRequestError,
  type Installation,
  type LastUpdate,
  type UpdateRequest,
} from 'tarnix-updater-client';

// After the download: the updater takes over once the application has quit.
export async function installAndQuit(installDirectory: string, installerPath: string, version: string,
  quit: () => void): Promise<string | undefined> {
  const request: UpdateRequest = { installDirectory, installerPath, targetVersion: version };
  try {
    await requestUpdate(request);
  } catch (error) {
    if (error instanceof UpdateRequestError) return `cannot hand the update over (${error.field}): ${error.message}`;
    throw error;
  }
  quit();
  return undefined;
}

// At the start: one line about the last update.
export function describe(lastUpdate: LastUpdate): string {
  switch (lastUpdate.outcome) {
    case 'none':
      return 'no update on record';
    case 'pending':
      return `update to ${lastUpdate.targetVersion} pending (${lastUpdate.status})`;
    case 'done':
      return `running ${lastUpdate.version}`;
    case 'failed':
      return lastUpdate.code === undefined
        ? `update undone; running ${lastUpdate.version}`
        : `update failed [${lastUpdate.code}] ${lastUpdate.summary ?? ''}; running ${lastUpdate.version}`;
    case 'unknown':
      return lastUpdate.reason;
  }
}

export async function startupReport(installDirectory: string): Promise<string> {
  const installation: Installation = await readInstallation(installDirectory, { ansiEncoding: 'gbk' });
  const feed = installation.config?.updateFeedUrl ?? 'the built-in feed';
  return `${describe(installation.lastUpdate)}; feed ${feed}`;
}
