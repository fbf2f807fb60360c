'use strict';
// Paths as the updater on Windows sees them. On Windows a path is made absolute and normalised;
// elsewhere (the updater under Wine) the host root is Wine's drive Z:.
const path = require('node:path');

const onWindows = process.platform === 'win32';

/** Absolute with a drive or as a UNC path; a path from the root of the current drive is not. */
function isFullPath(candidate) {
  if (!onWindows) return path.posix.isAbsolute(candidate);
  return /^[A-Za-z]:[\\/]/.test(candidate) || /^[\\/]{2}[^\\/]/.test(candidate);
}

function windowsForm(nativePath) {
  if (onWindows) return path.win32.resolve(nativePath);
  return `Z:${path.posix.resolve(nativePath).replace(/\//g, '\\')}`;
}

function joinNative(...parts) {
  return path.join(...parts);
}

module.exports = { isFullPath, windowsForm, joinNative, onWindows };
