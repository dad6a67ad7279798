// Prints the design-time backend's answers (ui/mock.js, with its address
// options, "?long" by default) as one line of JSON, for the shell tests to
// hand to the real window's page: the commands the views ask for when they
// open, get_history by its range, the map of the storage answer's home
// folder, and the change list of get_settings.
//
// Usage: node tests/shell/mock-answers.mjs [?long]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const page = { location: { search: process.argv[2] ?? '?long' }, setTimeout, URLSearchParams };
page.window = page;
vm.runInNewContext(readFileSync(path.join(ROOT, 'ui/mock.js'), 'utf8'), page);
const mock = page.TVK_MOCK;
mock.delay = 0;

const asked = [['overview'], ['apps'], ['graphics'], ['devtools'], ['startup'], ['storage'], ['cleanup_scan'],
  ['installed_apps'], ['get_history', { range: 'day' }], ['get_history', { range: 'week' }]];
const answers = {};
for (const [cmd, args] of asked) answers[args ? `${cmd} ${args.range}` : cmd] = await mock(cmd, args);
answers.scan_folder = await mock('scan_folder', { path: answers.storage.home });
answers.changes = (await mock('get_settings')).changes;
process.stdout.write(JSON.stringify(answers));
