// The Developer view: which listening ports count as dev servers, where they
// can be reached from, Stop and its confirmation, the agents table, the four
// panels and their empty texts, hostile names, and failures.
import assert from 'node:assert/strict';
import path from 'node:path';
import { OUT, test } from './harness.mjs';
import { GiB, MiB } from './fixtures.mjs';

// A port as the program completes it from the latest sample; `{ bare: true }`
// keeps only what the script gave, as for a process that has ended.
function port(num, name, fields = {}) {
  const p = {
    address: '127.0.0.1', cmd: '', cwd: '', group: null, kind: 'app', mem: 0, name, pid: 1000 + num, port: num,
    project: null, runSecs: 0, ...fields,
  };
  return fields.bare ? { address: p.address, pid: p.pid, port: p.port } : p;
}

function group(key, fields = {}) {
  return {
    about: '', count: 1, cpu: 0, cwd: '', disk_bps: 0, exe: '', gpu: 0, key, kind: 'dev', mem: 0, name: key,
    orphan: false, pids: [], procs: [], run_secs: 60, vram: 0, ...fields,
  };
}

function answer(fields = {}) {
  return {
    docker: null, gpu: { apps: [], cards: [] }, groups: [], lmstudio: null, ollama: null, ports: [], wsl: null, ...fields,
  };
}

async function openDev(t, devtools, options = {}) {
  const page = await t.open({ hash: '#dev', ...options, answers: { devtools, ...(options.answers || {}) } });
  await page.waitForSelector('#dev-body section');
  return page;
}

// Each shown port row as [port, process cell text, Stop's data-kill or null].
const portRows = page => page.$$eval('#dev-body section:first-child tbody tr', trs => trs.map(tr => {
  const stop = tr.querySelector('[data-kill]');
  return [tr.children[0].textContent, tr.children[1].querySelector('b, bdi')?.textContent ?? tr.children[1].textContent,
    stop ? stop.dataset.kill : null];
}));

const panel = (page, title) => page.$$eval('.dev-grid .panel', (ps, t) => {
  const p = ps.find(x => x.querySelector('h3').textContent === t);
  return p ? p.innerText.split('\n').map(s => s.trim()).filter(Boolean) : null;
}, title);

test('dev servers are shown by name prefix or kind; every port only with the switch, system ones without Stop', async t => {
  const ports = [
    port(135, 'svchost.exe', { kind: 'system', address: '0.0.0.0, ::', pid: 1164 }),
    port(445, 'System', { kind: 'app', pid: 4 }),
    port(3000, 'node.exe', { cmd: 'node server.js', cwd: 'C:\\src\\shop', project: 'shop', runSecs: 5400, mem: 140 * MiB }),
    port(5000, 'GoogleUpdate.exe'),
    port(5432, 'POSTGRES.EXE'),
    port(6000, 'lm studio.exe', { kind: 'app' }),
    port(7000, 'mytool.exe', { kind: 'agent' }),
    port(7100, 'helper.exe', { kind: 'app' }),
    port(8000, '', { kind: 'dev', pid: 8080 }),
    port(9000, '', { bare: true, pid: 9090 }),
  ];
  const page = await openDev(t, answer({ ports }));
  assert.deepEqual(await portRows(page), [
    ['3000', 'node.exe', '4000'],
    ['5000', 'GoogleUpdate.exe', '6000'],
    ['5432', 'POSTGRES.EXE', '6432'],
    ['6000', 'lm studio.exe', '7000'],
    ['7000', 'mytool.exe', '8000'],
  ]);
  const node = await page.$$eval('#dev-body section:first-child tbody tr:first-child td', tds => tds.map(td => td.textContent));
  assert.deepEqual(node, ['3000', 'node.exenode server.js', 'shop', 'This PC only', '2 hr', '140 MB', 'Stop']);
  assert.equal(await page.$eval('[data-kill="4000"]', b => b.dataset.name), 'node.exe on port 3000');

  await page.check('[data-dev-all]');
  assert.deepEqual(await portRows(page), [
    ['135', 'svchost.exe', null],
    ['445', 'System', null],
    ['3000', 'node.exe', '4000'],
    ['5000', 'GoogleUpdate.exe', '6000'],
    ['5432', 'POSTGRES.EXE', '6432'],
    ['6000', 'lm studio.exe', '7000'],
    ['7000', 'mytool.exe', '8000'],
    ['7100', 'helper.exe', '8100'],
    ['8000', 'PID 8080', '8080'],
    ['9000', 'PID 9090', '9090'],
  ]);
  assert.equal(await page.$eval('[data-kill="8080"]', b => b.dataset.name), '8080 on port 8000');
  // An ended process keeps its port and pid, and no figures.
  const bare = await page.$$eval('#dev-body section:first-child tbody tr:last-child td', tds => tds.map(td => td.textContent));
  assert.deepEqual(bare, ['9000', 'PID 9090', '–', 'This PC only', '', '', 'Stop']);

  // The switch is kept across visits.
  await page.evaluate(() => { location.hash = '#apps'; });
  await page.waitForSelector('#app-rows');
  await page.evaluate(() => { location.hash = '#dev'; });
  await page.waitForSelector('#dev-body section');
  assert.equal(await page.isChecked('[data-dev-all]'), true);
  assert.equal((await portRows(page)).length, 10);
});

test('no dev servers: one row that points to the switch', async t => {
  const page = await openDev(t, answer({ ports: [port(135, 'svchost.exe', { kind: 'system' })] }));
  assert.equal(await page.$eval('#dev-body section:first-child tbody', b => b.textContent),
    'No dev servers listening. Tick “Show every listening port” to see everything.');
});

test('"Your network" only for a whole 0.0.0.0 or :: entry', async t => {
  const cases = [
    ['0.0.0.0', 'Your network'], ['::', 'Your network'], ['0.0.0.0, ::', 'Your network'],
    ['127.0.0.1, ::', 'Your network'], ['::1, 0.0.0.0', 'Your network'], ['0.0.0.0,::1', 'Your network'],
    ['::1', 'This PC only'], ['127.0.0.1', 'This PC only'], ['127.0.0.1, ::1', 'This PC only'],
    ['10.0.0.0', 'This PC only'], ['0.0.0.01', 'This PC only'], [':::', 'This PC only'], ['::ffff:0.0.0.0', 'This PC only'],
    ['', 'This PC only'],
  ];
  const page = await openDev(t, answer({ ports: cases.map(([address], i) => port(3000 + i, 'node', { address })) }));
  const cells = await page.$$eval('#dev-body section:first-child tbody tr td:nth-child(4) > span',
    spans => spans.map(s => [s.title, s.textContent, s.classList.contains('warn')]));
  assert.deepEqual(cells, cases.map(([address, words]) => [address, words, words === 'Your network']));
});

test('Stop asks first, then ends the pid through end_process and asks for the ports again', async t => {
  const page = await openDev(t, answer({ ports: [port(5173, 'node.exe', { pid: 9911 })] }));
  const ask = async () => {
    await page.click('[data-kill="9911"]');
    await page.waitForSelector('#modal:not([hidden])');
    return [await page.textContent('#modal-title'), await page.textContent('#modal-body'), await page.textContent('#modal-ok')];
  };
  const name = '\u2068node.exe on port 5173\u2069';
  assert.deepEqual(await ask(), [`Stop ${name}?`, 'This ends the process holding the port. Unsaved work in it will be lost.', 'Stop it']);
  await page.click('#modal-cancel');
  await page.waitForTimeout(150);
  assert.deepEqual(await t.calls('end_process'), [], 'declined: nothing is ended');

  const outcomes = [
    [{ ok: true }, `Stopped ${name}`],
    [{ ok: false }, "It didn't stop. It may need administrator rights."],
    [{ ok: false, error: "That's Trovik itself." }, "That's Trovik itself."],
  ];
  for (const [reply, words] of outcomes) {
    await page.evaluate(r => TVK_MOCK.set('end_process', r), reply);
    const before = (await t.calls('devtools')).length;
    await ask();
    await page.click('#modal-ok');
    await page.waitForFunction(w => document.querySelector('#toast').textContent === w, words);
    await page.waitForFunction(n => TVK_MOCK.calls.filter(c => c.cmd === 'devtools').length > n, before);
  }
  assert.deepEqual(await t.calls('end_process'), [{ pid: 9911 }, { pid: 9911 }, { pid: 9911 }], 'the pid goes as a number');

  await page.evaluate(() => TVK_MOCK.fail('end_process', 'Access is denied.'));
  await ask();
  await page.click('#modal-ok');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Access is denied.');
  assert.equal(await page.isEnabled('[data-kill="9911"]'), true, 'the button is usable again');
});

test('agents and project processes, with the note for one left running', async t => {
  const groups = [
    group('agent:claude-code', { kind: 'agent', name: 'Claude Code', cwd: 'C:\\src\\shop', exe: 'C:\\node.exe', orphan: true,
      count: 2, cpu: 1.25, mem: 310 * MiB, run_secs: 7200 }),
    group('node:shop', { name: 'Node.js · shop', exe: 'C:\\node.exe' }),
    group('code', { name: 'Visual Studio Code' }),
    group('ollama', { kind: 'ai', name: 'Ollama', mem: 5 * GiB }),
  ];
  const page = await openDev(t, answer({ groups }));
  const rows = await page.$$eval('#dev-body section:nth-child(2) tbody tr', trs => trs.map(tr => [...tr.children].map(td => td.textContent)));
  assert.deepEqual(rows, [
    ['Claude CodeC:\\src\\shop', 'Coding agent Left running', '2', '1.3%', '310 MB', '2 hr', 'End'],
    ['Node.js · shopC:\\node.exe', 'Developer', '1', '0.0%', '0 B', '60 sec', 'End'],
  ]);
  assert.deepEqual(await page.$$eval('#dev-body section:nth-child(2) [data-end]', bs => bs.map(b => [b.dataset.end, b.dataset.name])),
    [['agent:claude-code', 'Claude Code'], ['node:shop', 'Node.js · shop']]);
  assert.match(await page.textContent('#dev-body section:nth-child(2) .note'), /^“Left running” means the terminal/);

  await t.close();
  const quiet = await openDev(t, answer({ groups: [group('code')] }));
  assert.equal(await quiet.textContent('#dev-body section:nth-child(2) tbody'), 'No coding agents or project processes running.');
  assert.equal(await quiet.$('#dev-body section:nth-child(2) .note'), null);
});

test('the four panels and what each says when its part is missing', async t => {
  const full = answer({
    docker: { containers: [
      { cpu: '0.3%', id: 'a', image: 'postgres:16', mem: '48MiB / 7GiB', name: 'db', ports: '', state: 'running', status: 'Up 3 hours' },
      { cpu: '', id: 'b', image: 'redis:7', mem: '', name: 'cache', ports: '', state: 'running', status: 'Up 1 minute' },
      { cpu: '', id: 'c', image: 'x', mem: '', name: 'old', ports: '', state: 'exited', status: 'Exited (0) 2 days ago' },
    ], engine: 'running' },
    gpu: { apps: [{ name: 'Ollama', vram: 5 * GiB }], cards: [
      { busy: 14.6, integrated: false, name: 'NVIDIA GeForce(R) RTX 4070', used: 11 * GiB, vram: 12 * GiB },
      { busy: null, integrated: true, name: 'Intel(R) UHD Graphics', used: 0, vram: 512 * MiB },
    ] },
    groups: [group('vmmemwsl', { name: 'WSL', mem: 4 * GiB }), group('ollama', { kind: 'ai', name: 'Ollama', mem: 6 * GiB })],
    lmstudio: { models: [{ name: 'qwen2.5-7b' }], running: true },
    ollama: { models: [
      { name: 'llama3.1:8b', size: 4 * GiB, until: '', vram: 3 * GiB },
      { name: 'tiny', size: GiB, until: '', vram: 0 },
      { name: 'odd', size: GiB, until: '', vram: 2 * GiB },
    ], running: true },
    wsl: { configExists: true, distros: [{ default: true, name: 'Ubuntu', state: 'Running', version: '2' },
      { default: false, name: 'Debian', state: 'Stopped', version: '2' }], memoryLimit: '8GB' },
  });
  const page = await openDev(t, full);
  assert.deepEqual(await panel(page, 'Local AI models'), ['Local AI models', 'llama3.1:8b', '4.0 GB, 75% on GPU', 'tiny', '1.0 GB',
    'odd', '1.0 GB, 200% on GPU', 'qwen2.5-7b', 'LM Studio', 'Ollama memory', '6.0 GB',
    'Loaded models hold memory until they time out. ollama stop <model> frees it now.']);
  assert.deepEqual(await panel(page, 'Graphics memory'), ['Graphics memory', 'NVIDIA GeForce RTX 4070', '15% busy',
    '11.0 GB of 12.0 GB used', 'Intel UHD Graphics', '0% busy', 'Ollama', '5.0 GB', 'Open Graphics']);
  assert.equal(await page.$eval('.dev-vram .bar', b => b.className), 'bar bad');
  assert.equal(await page.$eval('.dev-grid a[href="#graphics"]', a => a.textContent), 'Open Graphics');
  assert.deepEqual(await panel(page, 'WSL'), ['WSL', 'Ubuntu (default)', 'Running', 'Debian', 'Stopped', 'Virtual machine memory', '4.0 GB',
    'Memory is capped at 8GB. wsl --shutdown gives it all back.', 'Edit .wslconfig']);
  assert.deepEqual(await panel(page, 'Docker'), ['Docker', 'db', '48MiB / 7GiB', 'cache', 'running', 'old', 'Exited (0) 2 days ago',
    'docker system prune removes stopped containers and unused images.']);
  assert.equal(await page.$eval('.dev-grid [title="postgres:16"]', s => s.textContent), 'db');

  await page.click('[data-tool="wslconfig"]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_tool'));
  assert.deepEqual(await t.calls('open_tool'), [{ which: 'wslconfig' }]);

  const cases = [
    [answer(), {
      'Local AI models': ['Local AI models', 'No local model servers running.'],
      'Graphics memory': ['Graphics memory', "Windows isn't reporting graphics use.", 'Open Graphics'],
      WSL: ['WSL', "WSL isn't installed."],
      Docker: ['Docker', "Docker isn't installed."],
    }],
    [answer({
      docker: { containers: [], engine: 'running' }, lmstudio: { models: [], running: true },
      wsl: { configExists: false, distros: [], memoryLimit: null },
    }), {
      'Local AI models': ['Local AI models'],
      WSL: ['WSL', "WSL isn't installed."],
      Docker: ['Docker', 'No containers.', 'docker system prune removes stopped containers and unused images.'],
    }],
    [answer({
      docker: { containers: [], engine: 'not responding' }, ollama: { models: [], running: true },
      wsl: { configExists: false, distros: [{ default: false, name: 'Ubuntu', state: 'Stopped', version: '2' }], memoryLimit: null },
    }), {
      'Local AI models': ['Local AI models', 'Ollama', 'running, no model loaded'],
      WSL: ['WSL', 'Ubuntu', 'Stopped', 'No memory cap set, so WSL and Docker can take up to half your RAM and keep it.', 'Set a memory cap'],
      Docker: ['Docker', 'Docker is not responding.'],
    }],
    [answer({ docker: { containers: [], engine: 'stopped' } }), { Docker: ['Docker', 'Docker is stopped.'] }],
  ];
  for (const [devtools, panels] of cases) {
    await page.evaluate(a => { TVK_MOCK.set('devtools', a); location.hash = '#apps'; }, devtools);
    await page.waitForSelector('#app-rows');
    await page.evaluate(() => { location.hash = '#dev'; });
    await page.waitForSelector('#dev-body section');
    for (const [title, lines] of Object.entries(panels)) assert.deepEqual(await panel(page, title), lines, title);
  }
});

test('command lines, container and model names from the program are text, isolated from the words around them', async t => {
  const evil = '<img src=x onerror="window.pwned=1">';
  const rlo = '\u202eexe.txt';
  const page = await openDev(t, answer({
    docker: { containers: [{ cpu: '', id: 'a', image: evil, mem: evil, name: `${evil}"'`, ports: '', state: 'running', status: '' }], engine: 'running' },
    gpu: { apps: [{ name: evil, vram: GiB }], cards: [{ busy: 1, integrated: false, name: evil, used: 1, vram: 2 }] },
    groups: [group('agent:x', { kind: 'agent', name: evil, cwd: evil }), group('ai', { kind: 'ai', name: rlo })],
    lmstudio: { models: [{ name: evil }], running: true },
    ollama: { models: [{ name: evil, size: 1, until: '', vram: 0 }], running: true },
    ports: [port(3000, rlo, { cmd: evil, cwd: evil, project: evil, kind: 'dev', address: evil })],
    wsl: { configExists: true, distros: [{ default: true, name: evil, state: evil, version: '2' }], memoryLimit: evil },
  }));
  const audit = await page.evaluate(() => ({
    pwned: window.pwned,
    images: document.querySelectorAll('#dev-body img').length,
    cmd: document.querySelector('#dev-body tbody .sub').textContent,
    cmdTip: document.querySelector('#dev-body tbody .sub').title,
    name: document.querySelector('#dev-body tbody b bdi').textContent,
    container: document.querySelector('.dev-grid [title^="<img"] bdi').textContent,
    isolated: [...document.querySelectorAll('.dev-grid bdi')].length,
  }));
  assert.deepEqual(audit, {
    pwned: undefined, images: 0, cmd: evil, cmdTip: evil, name: rlo, container: `${evil}"'`, isolated: 8,
  });
  assert.equal(await page.$eval('[data-kill]', b => b.dataset.name), `${rlo} on port 3000`);
  assert.deepEqual(await panel(page, 'Local AI models'), ['Local AI models', evil, '1 B', evil, 'LM Studio', `${rlo} memory`, '0 B',
    'Loaded models hold memory until they time out. ollama stop <model> frees it now.']);
});

test('a failed check shows its reason; Refresh asks again', async t => {
  const page = await t.open({ hash: '#dev', fails: { devtools: 'PowerShell failed: the script timed out' }, delay: 1500 });
  assert.equal(await page.textContent('#dev-body .loading'), 'Checking ports, WSL, Docker and local AI…');
  await page.waitForSelector('#dev-body .error');
  assert.equal(await page.textContent('#dev-body'), 'PowerShell failed: the script timed out');
  await page.evaluate(() => TVK_MOCK.reset());
  await page.click('[data-refresh]');
  await page.waitForSelector('#dev-body section');
  assert.equal((await t.calls('devtools')).length, 2);
  assert.deepEqual(await t.calls('devtools'), [{}, {}]);
});

test('an answer that arrives after a newer one is dropped', async t => {
  const page = await openDev(t, answer({ ports: [port(3000, 'node')] }), {
    setup: mock => {
      let n = 0;
      mock.set('devtools', () => new Promise(resolve => {
        n++;
        const mine = n;
        const ports = [{ address: '127.0.0.1', name: 'node', kind: 'dev', pid: 5000 + mine, port: 3000 + mine }];
        setTimeout(() => { resolve({ ports }); window.__answered = mine; }, mine === 2 ? 600 : 10);
      }));
    },
  });
  // The second ask (slow) is overtaken by the third (fast): checked once
  // the slow one has come, however long a busy machine takes.
  await page.evaluate(() => { views.dev.refresh(); views.dev.refresh(); });
  await page.waitForFunction(() => window.__answered === 2);
  assert.deepEqual((await portRows(page)).map(r => r[0]), ['3003']);
});

test('the Developer view makes no calls on its own', async t => {
  const page = await openDev(t, answer({ ports: [port(3000, 'node')] }));
  const before = (await t.calls('devtools')).length;
  await page.waitForTimeout(3500);
  assert.equal((await t.calls('devtools')).length, before);
});

test('screenshot of the Developer view', async t => {
  for (const [file, colorScheme] of [['dev-light.png', 'light'], ['dev-dark.png', 'dark']]) {
    const page = await t.open({ hash: '#dev', colorScheme, viewport: { width: 1240, height: 1500 } });
    await page.waitForSelector('#dev-body section');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: path.join(OUT, file) });
  }
});
