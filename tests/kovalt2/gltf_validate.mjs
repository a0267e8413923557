// Validates a glTF file with the Khronos validator and prints its report as JSON; exits 1 when
// the report holds errors.
//     node gltf_validate.mjs VALIDATOR_FOLDER FILE
import { createRequire } from 'module';
import { readFileSync } from 'fs';

const [folder, file] = process.argv.slice(2);
const require = createRequire(folder + '/');
const validator = require('gltf-validator');

const report = await validator.validateBytes(new Uint8Array(readFileSync(file)), {
  maxIssues: 200,
  externalResourceFunction: () => Promise.reject(new Error('no external resources')),
});
console.log(JSON.stringify(report.issues, null, 1));
process.exit(report.issues.numErrors > 0 ? 1 : 0);
