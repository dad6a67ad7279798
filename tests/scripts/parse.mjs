// Parses every scripts/*.ps1 the way the program writes it (the preamble, a
// line feed, the body) with the PowerShell grammar; any ERROR or MISSING node
// fails. PowerShell itself cannot run here, so this is the scripts' syntax
// check. Run from the top of the tree: node tests/scripts/parse.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Parser, Language } from 'web-tree-sitter';

const scriptsDir = 'scripts';
const grammar = 'node_modules/tree-sitter-powershell/tree-sitter-powershell.wasm';

await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));

const preamble = readFileSync(join(scriptsDir, 'preamble.ps1'), 'utf8');
const files = readdirSync(scriptsDir).filter((f) => f.endsWith('.ps1')).sort();

// Every node that is an error or was made up by the parser to recover.
function faults(node, out = []) {
  if (node.type === 'ERROR' || node.isMissing) out.push(node);
  for (const child of node.children) faults(child, out);
  return out;
}

let failed = 0;
for (const file of files) {
  const body = readFileSync(join(scriptsDir, file), 'utf8');
  const text = file === 'preamble.ps1' ? preamble : `${preamble}\n${body}`;
  const offset = file === 'preamble.ps1' ? 0 : preamble.split('\n').length;
  const tree = parser.parse(text);
  const found = faults(tree.rootNode);
  for (const node of found) {
    const row = node.startPosition.row + 1;
    const where = row > offset ? `${file}:${row - offset}` : `preamble.ps1:${row}`;
    const what = node.isMissing ? `missing ${node.type}` : 'syntax error';
    console.error(`${where}:${node.startPosition.column + 1}: ${what} near ${JSON.stringify(node.text.slice(0, 60))}`);
  }
  failed += found.length ? 1 : 0;
  tree.delete();
}
console.log(`${files.length - failed} of ${files.length} PowerShell scripts parse cleanly`);
process.exit(failed ? 1 : 0);
