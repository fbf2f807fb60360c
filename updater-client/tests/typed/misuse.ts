// Calls the declarations must refuse; each line below is expected to be an error.
import { readInstallation, requestUpdate, type LastUpdate } from 'tarnix-updater-client';

// @ts-expect-error the three needed fields
void requestUpdate({ installDirectory: 'C:\\Tarnix AI' });
// @ts-expect-error a version is text
void requestUpdate({ installDirectory: 'C:\\i', installerPath: 'C:\\p.7z', targetVersion: 110 });
// @ts-expect-error no such field
void requestUpdate({ installDirectory: 'C:\\i', installerPath: 'C:\\p.7z', targetVersion: '1.1.0', relaunch: true });
// @ts-expect-error the launch command is a list
void requestUpdate({ installDirectory: 'C:\\i', installerPath: 'C:\\p.7z', targetVersion: '1.1.0', launchCommand: 'wine' });
// @ts-expect-error a directory is needed
void readInstallation();

export function codeOf(lastUpdate: LastUpdate): string | undefined {
  // @ts-expect-error only a failed update has a code
  return lastUpdate.code;
}
