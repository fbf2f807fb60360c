'use strict';
// The application's side of an update on Windows: hand a downloaded package over to the updater
// and, at the next start, read how it went. No dependencies beyond Node's own modules.
const { requestUpdate, UpdateRequestError } = require('./lib/request');
const { readInstallation } = require('./lib/installation');
const { formatUpdateState, parseUpdateState } = require('./lib/state');
const { parseConfig } = require('./lib/config');

module.exports = { requestUpdate, readInstallation, UpdateRequestError, formatUpdateState, parseUpdateState, parseConfig };
