'use strict';
// Reading a file of the installation as the updater reads it, and saying plainly what stood in
// the way when it cannot be read so.
const fs = require('node:fs/promises');
const { decodeText, maximumTextFileBytes } = require('./text');

/**
 * @returns {Promise<{ report: object, text: string | undefined }>} text is '' where the updater
 *   reads an empty text (a missing, empty or unreadable file), undefined where this package
 *   cannot know what it reads (the ANSI code page without a label).
 */
async function readUpdaterText(path, ansiEncoding) {
  let handle;
  try {
    handle = await fs.open(path, 'r');
  } catch (error) {
    if (error.code === 'ENOENT') return { report: { path, present: false }, text: '' };
    if (error.code === 'EISDIR') return { report: { path, present: true, problem: 'a folder' }, text: '' };
    return { report: { path, present: true, problem: `cannot be opened (${error.code})` }, text: '' };
  }
  try {
    const info = await handle.stat();
    if (info.isDirectory()) return { report: { path, present: true, problem: 'a folder' }, text: '' };
    if (info.size > maximumTextFileBytes) {
      return { report: { path, present: true, problem: `${info.size} bytes, more than the updater reads` }, text: '' };
    }
    const bytes = await handle.readFile();
    if (bytes.length === 0) return { report: { path, present: true, problem: 'empty' }, text: '' };
    const { text, encoding } = decodeText(bytes, ansiEncoding);
    const report = { path, present: true, encoding };
    if (text === undefined) {
      report.problem = 'not UTF-8 or UTF-16: the updater reads it in the system ANSI code page, which ansiEncoding names';
    } else if (text.length === 0) {
      report.problem = 'no text';
    }
    return { report, text };
  } catch (error) {
    return { report: { path, present: true, problem: `cannot be read (${error.code})` }, text: '' };
  } finally {
    await handle.close();
  }
}

module.exports = { readUpdaterText };
