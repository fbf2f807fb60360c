'use strict';
// Loads the compiled module: the copy packed beside this file, else the build output of this
// repository (dist/addon). The exports are the module's own, unchanged.
const fs = require('fs');
const path = require('path');

const fileName = 'tarnix_accessibility.node';
const candidates = [
  path.join(__dirname, fileName),
  path.join(__dirname, '..', '..', 'dist', 'addon', fileName),
];

const found = candidates.find((candidate) => fs.existsSync(candidate));
if (found === undefined) {
  throw new Error(`${fileName} was not found; build the addon first. Looked in: ${candidates.join(', ')}`);
}
module.exports = require(found);
