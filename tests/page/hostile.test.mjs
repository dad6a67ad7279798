// Text from the program is data, never markup: every built view is drawn from
// answers whose names, command lines and paths try to break out of text and
// attributes. Any script run, policy violation or stray request fails.
import assert from 'node:assert/strict';
import { pageViews, test } from './harness.mjs';
import { GiB, culprit, episode, finding, gpuAdapter, gpuApp, gpuCheck, graphicsAnswer, historyAnswer, overviewAnswer, settingsAnswer, startupItem } from './fixtures.mjs';

const H = '<img src=x onerror="window.__pwned=1">"\'</script><script>window.__pwned=2</script>' +
  '" onmouseover="window.__pwned=3" x="\' autofocus onfocus=\'window.__pwned=4\'<svg onload=window.__pwned=5>&amp;';

function hostileAnswers(now) {
  const overview = overviewAnswer({
    cpuBrand: H,
    disks: [{ available: 20 * GiB, is_system: true, kind: H, label: H, mount: H, total: 400 * GiB }],
    findings: [
      finding({ id: H, level: H, title: `${H} is using 40% of your CPU`, summary: H, evidence: [H, H], fixes: [H],
        group_key: H, action: 'end_group', transient: true, score: 70 }),
      finding({ id: 'cpu_hog', level: 'high', title: H, action: `tool:${H}`, group_key: `vmmem${H}` }),
      finding({ id: 'startup', level: 'medium', title: H, action: 'open_startup' }),
      finding({ id: `gpu_${H}`, level: 'high', title: H }),
    ],
    system: {
      manufacturer: H, model: H, cpu: H, cores: 8, threads: H, ramSticks: [{ slot: H, size: GiB }], ramSlots: H,
      gpus: [{ name: H, vram: 2 * GiB }, H], drives: [{ letter: H, media: H }], os: H, build: H,
    },
  });
  return {
    overview,
    get_history: historyAnswer(now, {
      current: episode(now - 60, now, { culprits: [culprit(H)] }),
      episodes: [episode(now - 7200, now - 7000, { culprits: [culprit(H)], reason: H })],
    }),
    startup: { items: [startupItem(H, { root: 'HKCU:', sub: H, valueName: H, runningMem: 300 * 1048576 })], services: [], tasks: [] },
    update_status: { available: { date: H, notes: H, version: H }, configured: true, current: '0.2.1', lastCheck: 0 },
    get_settings: settingsAnswer({ theme: H, window_mode: H, text_size: H }),
    graphics: graphicsAnswer({
      adapters: [gpuAdapter({ name: H, driver: H, driverNvidia: H, series: [H], nvidia: { temp: 50, pcieGen: H, pcieWidth: H, pcieGenMax: 4, pcieWidthMax: H } })],
      checks: [gpuCheck({ level: H, audience: H, title: H, detail: H, fix: H, action: `end:${H}`, action_label: H }),
        gpuCheck({ level: 'bad', title: H, action: `url:${H}`, action_label: H }),
        gpuCheck({ level: 'warn', title: H, action: `gpu_pref:${H}`, action_label: H })],
      apps: [gpuApp(H, { name: H, exe: H, kind: H, chip: H })], twoChips: true,
      displays: [{ adapter: H, height: H, hz: 60, max_hz: 144, name: H, primary: true, width: H }],
      verdict: { core: 1, cpu: 2, detail: H, game: H, game_key: H, gpu: 3, limit: H, tips: [H], title: H },
      others: [{ cpu: 1, gpu: 5, key: H, name: H, vram: GiB }],
      fit: { max_q4: 5, rows: [{ label: H, q4: true, q8: H, fp16: false }], vram: GiB }, fitCard: H,
      models: [{ name: H, size: GiB, vram: H }], ai: { cuda: H, docker: true, wsl: true, wsl_cuda: H, wsl_gpu: true },
    }),
    devtools: {
      docker: { containers: [{ cpu: H, id: H, image: H, mem: H, name: H, ports: H, state: 'running', status: H },
        { cpu: H, id: H, image: H, mem: H, name: H, ports: H, state: H, status: H }], engine: 'running' },
      gpu: { apps: [{ name: H, vram: H }], cards: [{ busy: H, integrated: H, name: H, used: H, vram: GiB }] },
      groups: [{ about: H, count: H, cpu: H, cwd: H, disk_bps: H, exe: H, gpu: H, key: `agent:${H}`, kind: 'agent', mem: H,
        name: H, orphan: true, pids: [H], procs: [H], run_secs: H, vram: H },
      { about: H, count: 1, cpu: 1, cwd: '', disk_bps: 0, exe: H, gpu: 0, key: 'vmmem', kind: 'ai', mem: GiB, name: H,
        orphan: false, pids: [], procs: [], run_secs: 1, vram: 0 }],
      lmstudio: { models: [{ name: H }, H], running: H },
      ollama: { models: [{ name: H, size: H, until: H, vram: H }, H], running: H },
      ports: [{ address: H, cmd: H, cwd: H, group: H, kind: 'dev', mem: H, name: H, pid: 3100, port: 3000, project: H, runSecs: H },
        { address: H, cmd: H, cwd: H, group: H, kind: H, mem: H, name: '', pid: H, port: H, project: H, runSecs: H }, H],
      wsl: { configExists: H, distros: [{ default: H, name: H, state: H, version: H }, H], memoryLimit: H },
    },
  };
}

// Every element's attributes, looking for event handlers or elements that the
// page itself never makes.
function auditDom(page) {
  return page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: [...document.querySelectorAll('*')].flatMap(el =>
      [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => `${el.tagName} ${a.name}`)),
    images: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    svgs: [...document.querySelectorAll('svg')].filter(s => !s.closest('.side a, .spark')).length,
  }));
}

test('hostile text in every built view stays text', async t => {
  const now = Math.floor(Date.now() / 1000);
  const answers = hostileAnswers(now);
  const page = await t.open({
    answers,
    fails: { end_group: H, open_tool: H, set_startup: H },
  });
  await page.waitForSelector('#quick-startup .quick-row');
  await page.waitForFunction(() => lastHistory !== null && !$('#side-update').hidden);
  await page.evaluate(() => views.overview.live(lastOverview));

  // The texts arrive whole and unchanged.
  assert.equal(await page.$eval('#causes > li:nth-child(2) h2', h => h.textContent), H);
  assert.deepEqual(await page.$$eval('#causes > li:first-child .evidence li', l => l.map(x => x.textContent)), [H, H]);
  assert.equal(await page.$eval('#causes [data-end]', b => b.getAttribute('data-end')), H);
  assert.equal(await page.$eval('#causes [data-end]', b => b.getAttribute('data-name')), H);
  assert.equal(await page.$eval('#causes [data-tool]', b => b.getAttribute('data-tool')), H);
  assert.equal(await page.$eval('#quick-startup input', b => b.getAttribute('aria-label')), `Start ${H} at sign-in`);
  assert.equal(await page.$eval('#side-update b', b => b.textContent), H);
  assert.equal(await page.$eval('#badge-graphics', b => b.title), H);
  assert.equal(await page.$eval('#vitals .vital-row:last-child .lbl span', s => s.textContent), H + ' drive');
  const aside = await page.$eval('#live', a => a.textContent);
  assert.ok(aside.includes(`Happening now: ${H}`), 'the culprit name');
  assert.ok(aside.includes(`${H} ${H}`), 'maker and model');

  // The flows that echo program text: confirmation, toasts from failures.
  await page.click('#causes [data-end]');
  assert.equal(await page.textContent('#modal-title'), `End \u2068${H}\u2069?`);
  await page.click('#modal-ok');
  await page.waitForFunction(text => $('#toast').textContent === text, H);
  for (const control of ['#causes [data-tool]', '#quick-startup input']) {
    await page.evaluate(() => { $('#toast').textContent = ''; });
    await page.click(control);
    await page.waitForFunction(text => $('#toast').textContent === text, H);
  }
  assert.equal(await page.isChecked('#quick-startup input'), true, 'the switch went back');
  await page.hover('#causes > li:nth-child(2) h2');
  await page.focus('#causes [data-end]');

  // The Graphics view: its texts arrive whole; its buttons carry them.
  await page.evaluate(() => { location.hash = '#graphics'; });
  await page.waitForSelector('#gfx-body .checks');
  assert.equal(await page.$eval('.play h2', h => h.textContent), H);
  assert.equal(await page.$eval('.checks [data-end]', b => b.getAttribute('data-end')), H);
  assert.equal(await page.$eval('.checks [data-href]', b => b.getAttribute('data-href')), H);
  assert.equal(await page.$eval('.checks [data-gpu-pref]', b => b.getAttribute('data-gpu-pref')), H);
  assert.equal(await page.$eval('.model b', b => b.textContent), H);
  assert.equal(await page.$eval('.gfx-apps .sub', s => s.title), H);
  await page.evaluate(() => { $('#toast').textContent = ''; });
  await page.click('.checks [data-href]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_url'));

  // The Developer view: the Stop flow echoes the name; every port shown.
  await page.evaluate(() => { location.hash = '#dev'; });
  await page.waitForSelector('#dev-body section');
  assert.equal(await page.$eval('[data-kill]', b => b.getAttribute('data-name')), `${H} on port 3000`);
  assert.equal(await page.$eval('#dev-body [data-end]', b => b.getAttribute('data-end')), `agent:${H}`);
  assert.equal(await page.$eval('#dev-body tbody .sub', s => s.title), H);
  await page.click('[data-kill]');
  assert.equal(await page.textContent('#modal-title'), `Stop \u2068${H} on port 3000\u2069?`);
  await page.click('#modal-cancel');
  await page.check('[data-dev-all]');
  assert.equal(await page.$$eval('#dev-body section:first-child tbody tr', rows => rows.length), 2);

  // Every other view, and back.
  for (const name of [...(await pageViews(page)).filter(v => v !== 'overview'), 'overview']) {
    await page.evaluate(n => { location.hash = '#' + n; }, name);
    await page.waitForFunction(n => current === n, name);
  }
  await page.waitForSelector('#causes > li');
  await page.waitForTimeout(200);

  assert.deepEqual(await auditDom(page), { pwned: undefined, handlers: [], images: 1, scripts: 13, svgs: 0 });
});

// A name that reverses the text after it (U+202E) must end with the name:
// wherever a view shows a program's name or path, it sits in its own isolate.
const R = 'gnp.exe\u202E';

// Texts on the page holding R outside an isolate; and how many are inside one.
function isolation(page) {
  return page.evaluate(r => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const loose = [];
    let isolated = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.data.includes(r) || n.parentElement.closest('#toast, #modal')) continue;
      if (n.parentElement.closest('bdi')) isolated++;
      else loose.push(`${n.parentElement.tagName}.${n.parentElement.className}: ${n.data}`);
    }
    return { loose, isolated };
  }, R);
}

test('program names and paths with bidirectional controls are isolated in every view', async t => {
  const now = Math.floor(Date.now() / 1000);
  const proc = { cmd: `C:\\${R}\\${R} --x`, cpu: 1, disk_bps: 0, mem: GiB, name: R, pid: 7 };
  const page = await t.open({
    answers: {
      overview: overviewAnswer({
        findings: [
          finding({ title: `${R} is using 40% of your CPU`, group_key: 'r', action: 'end_group', evidence: [`${R} 40%`] }),
          finding({ id: 'startup', level: 'medium', title: 'Startup', action: 'open_startup' }),
        ],
      }),
      get_history: historyAnswer(now, {
        boost: { active: true, apps: [R, R], game: R },
        current: episode(now - 60, now, { culprits: [culprit(R)] }),
        episodes: [episode(now - 7200, now - 7000, { culprits: [culprit(R)] })],
        suggestions: [{ id: 'app:r', title: `${R} keeps slowing your PC down`, detail: `${R} was busy.`, action: null, action_label: null }],
      }),
      apps: { groups: [{ about: R, count: 1, cpu: 1, cwd: '', disk_bps: 0, exe: R, gpu: 0, key: 'r', kind: 'app', mem: GiB,
        name: R, orphan: false, pids: [7], procs: [proc], run_secs: 60, series: [], vram: 0 }], memTotal: 16 * GiB, ncpu: 8 },
      startup: {
        items: [startupItem(R, { company: R, runningMem: GiB })],
        services: [{ company: R, description: '', display: R, exe: R, name: R, path: R, pid: 0, state: 'Running' }],
        tasks: [{ action: R, author: R, name: R, path: '\\', state: 'Ready', triggers: 'Daily' }],
      },
      devtools: {
        docker: { containers: [{ cpu: '', id: 'a', image: R, mem: '', name: R, ports: '', state: 'exited', status: 'Exited' }], engine: 'running' },
        gpu: { apps: [{ name: R, vram: GiB }], cards: [{ busy: 1, integrated: true, name: R, used: 0, vram: 0 }] },
        groups: [{ about: R, count: 1, cpu: 1, cwd: `C:\\${R}`, disk_bps: 0, exe: R, gpu: 0, key: 'node:r', kind: 'dev', mem: GiB,
          name: R, orphan: false, pids: [7], procs: [proc], run_secs: 60, vram: 0 }],
        lmstudio: { models: [{ name: R }], running: true },
        ollama: { models: [{ name: R, size: GiB, until: '', vram: 0 }], running: true },
        ports: [{ address: '::1', cmd: proc.cmd, cwd: `C:\\${R}`, group: 'node:r', kind: 'dev', mem: GiB, name: R, pid: 7, port: 3000,
          project: R, runSecs: 60 }],
        wsl: { configExists: true, distros: [{ default: true, name: R, state: 'Running', version: '2' }], memoryLimit: R },
      },
    },
  });
  const views = [
    ['overview', '#quick-startup .quick-row', 5],  // title, End button, evidence, switch, last slowdown
    // banner, the chips of the slowdown going on and the earlier one, the game and two apps, suggestion title and text
    ['history', '.suggestion', 8],
    ['apps', '#app-rows tr.pc', 4],  // name and program; the process's name and command line
    ['startup', '.startup-table', 8],  // item, maker; service, its program, maker; task, author, action
    // port: name, command line, project; group: name, folder; model, LM Studio model, graphics card and app,
    // distribution, memory cap, container
    ['dev', '#dev-body section', 12],
  ];
  for (const [name, ready, drawn] of views) {
    await page.evaluate(n => { location.hash = '#' + n; }, name);
    await page.waitForSelector(ready);
    if (name === 'apps') {
      await page.click('#app-rows [data-toggle="r"]');
      await page.waitForSelector('#app-rows .procs');
    }
    const { loose, isolated } = await isolation(page);
    assert.deepEqual(loose, [], name);
    assert.equal(isolated, drawn, name);
  }
});
