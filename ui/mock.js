'use strict';
// Design-time backend: when the page is opened in a plain browser, without the
// program's bridge, TVK_MOCK answers every command with sample data shaped
// like the program's answers, after 60 ms. Inside the program it defines
// nothing. The address options "?welcome" (a user who has not finished the
// first run), "?update" (an update on offer), "?long" (long lists of long
// names, paths and command lines, as a busy PC has) and "?linux" (the program
// running on Linux: its paths, its autostart entries and no Windows data)
// change its answers; "?limit=..." shows a game being played (see verdict).
//
// Tests set answers through a hook: a function window.TVK_MOCK_SETUP, when
// present before this script runs, is called with TVK_MOCK, whose methods are
//   set(cmd, value)  answer with value, or with fn(args) when it is a function
//                    (its result may be a promise; throwing rejects the call)
//   fail(cmd, text)  reject with text
//   reset()          back to the sample answers
// and whose `calls` lists every call as {cmd, args}.

(function () {
  if (window.__TROVIK__) return;

  const gb = x => Math.round(x * 1073741824);
  const mb = x => Math.round(x * 1048576);
  const query = new URLSearchParams(location.search);
  const started = Date.now();
  const now = () => Math.floor(Date.now() / 1000);
  // Sampling passes since the page opened, so figures move like live ones.
  const pass = () => Math.floor((Date.now() - started) / 3000);
  const wave = (base, amp, period, phase = 0) =>
    Math.round((base + amp * Math.sin((pass() + phase) / period)) * 10) / 10;
  const series = (n, base, amp, period, phase = 0) =>
    Array.from({ length: n }, (_, i) => Math.max(0, Math.round((base + amp * Math.sin((pass() - n + i + phase) / period)) * 10) / 10));

  const DEFAULTS = {
    alerts: true, game_boost: false, start_login: false, theme: 'system', text_size: 100,
    reduce_motion: false, window_mode: 'windowed', always_on_top: false, close_action: 'minimize',
    interval_secs: 3, alert_cpu: 90, alert_mem: 90, quiet_while_gaming: true, keep_days: 30,
    onboarded: true, show_dev: true, weekly_summary: true, check_updates: true,
  };
  const CHOICES = {
    theme: ['system', 'light', 'dark'], window_mode: ['windowed', 'maximized', 'fullscreen'],
    close_action: ['quit', 'minimize'], text_size: [90, 100, 110, 125], alert_cpu: [80, 85, 90, 95],
    alert_mem: [80, 85, 90, 95], keep_days: [7, 30, 90], interval_secs: [2, 3, 5, 10],
  };
  let settings = { ...DEFAULTS, onboarded: !query.has('welcome') };
  const changes = [
    { id: 1733900000001, ts: now() - 3600 * 5, kind: 'startup', title: 'Turned off Spotify at sign-in', undo: { root: 'HKCU:', sub: 'Run', name: 'Spotify', enable: true }, undone: false },
    { id: 1733800000001, ts: now() - 86400 * 2, kind: 'cleanup', title: 'Cleaned up 1.4 GB', undo: null, undone: false },
    { id: 1733700000001, ts: now() - 86400 * 3, kind: 'end_app', title: 'Ended Microsoft Teams', undo: null, undone: false },
  ];

  const system = {
    manufacturer: 'ASUSTeK COMPUTER INC.', model: 'ROG Strix G513QY', os: 'Microsoft Windows 11 Home', build: '22631',
    cpu: 'AMD Ryzen 9 5900HX with Radeon Graphics', cores: 8, threads: 16, ram: gb(16),
    ramSticks: [{ size: gb(8), speed: 3200, slot: 'DIMM 0' }, { size: gb(8), speed: 3200, slot: 'DIMM 1' }],
    ramSlots: 2,
    gpus: [{ name: 'AMD Radeon RX 6800M', driver: '31.0.21912.14', vram: gb(12) },
           { name: 'AMD Radeon(TM) Graphics', driver: '31.0.21912.14', vram: mb(512) }],
    drives: [{ letter: 'C:', media: 'SSD', bus: 'NVMe', model: 'SAMSUNG MZVLQ1T0HBLB', label: 'Windows' },
             { letter: 'D:', media: 'HDD', bus: 'SATA', model: 'ST2000LM015', label: 'Data' }],
    lastBoot: new Date((now() - 9 * 86400) * 1000).toISOString(),
  };
  const disks = () => [
    { available: gb(38), is_system: true, kind: 'SSD', label: 'Windows', mount: 'C:\\', total: gb(953) },
    { available: gb(612), is_system: false, kind: 'HDD', label: 'Data', mount: 'D:\\', total: gb(1863) },
  ];

  const proc = (pid, name, cpu, mem, cmd) => ({ cmd, cpu, disk_bps: 0, mem, name, pid });
  const group = (key, name, kind, exe, cpu, mem, procs, extra = {}) => ({
    about: '', can_end: kind !== 'system', count: procs.length, cpu, cwd: '', disk_bps: 0, exe, gpu: 0, key, kind, mem, name,
    orphan: false, pids: procs.map(p => p.pid), procs, run_secs: 3600, vram: 0, ...extra,
  });
  const groups = () => [
    group('chrome', 'Google Chrome', 'app', 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe', wave(38, 8, 4), gb(3.1), [
      proc(8812, 'chrome.exe', wave(21, 5, 3), mb(610), '"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe" --type=renderer'),
      proc(8740, 'chrome.exe', 9.4, mb(420), '"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"'),
      proc(9120, 'chrome.exe', 4.1, mb(230), '"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe" --type=gpu-process'),
    ], { about: '23 tabs', disk_bps: mb(2.1), gpu: 4.2, vram: mb(380) }),
    group('code', 'Visual Studio Code', 'dev', 'C:\\Users\\sam\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe', wave(6, 2, 5), gb(1.2), [
      proc(5120, 'Code.exe', 3.2, mb(480), '"C:\\Users\\sam\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe"'),
      proc(5188, 'node.exe', 2.1, mb(300), 'node tsserver.js'),
    ], { cwd: 'C:\\Users\\sam\\src\\shop', about: 'shop' }),
    group('vmmemwsl', 'WSL', 'dev', '', 4.1, gb(4.2), [proc(7700, 'vmmemWSL', 4.1, gb(4.2), '')], { about: 'Linux under Windows' }),
    group('msmpeng', 'Microsoft Defender', 'system', 'C:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\MsMpEng.exe', wave(3, 2, 2), mb(240), [
      proc(4044, 'MsMpEng.exe', 3, mb(240), ''),
    ]),
    group('ollama', 'Ollama', 'ai', 'C:\\Users\\sam\\AppData\\Local\\Programs\\Ollama\\ollama.exe', 1.2, gb(5.6), [
      proc(6600, 'ollama.exe', 1.2, gb(5.6), 'ollama serve'),
    ], { gpu: 0.8, vram: gb(5.1) }),
    group('claude', 'Claude Code', 'agent', 'C:\\Program Files\\nodejs\\node.exe', 0.6, mb(310), [
      proc(7310, 'node.exe', 0.6, mb(310), 'node claude'),
    ], { cwd: 'C:\\Users\\sam\\src\\shop', about: 'shop', orphan: true }),
    group('spotify', 'Spotify', 'app', 'C:\\Users\\sam\\AppData\\Roaming\\Spotify\\Spotify.exe', 0.9, mb(520), [
      proc(3390, 'Spotify.exe', 0.9, mb(520), ''),
    ]),
    group('explorer', 'Windows Explorer', 'system', 'C:\\Windows\\explorer.exe', 0.4, mb(180), [proc(2210, 'explorer.exe', 0.4, mb(180), '')]),
  ];

  const finding = (id, score, level, title, summary, evidence, fixes, group_key = null, action = null, transient = false) =>
    ({ action, evidence, fixes, group_key, id, level, score, summary, title, transient });

  function overview() {
    const cpu = wave(47, 9, 4);
    const cpuSeries = series(100, 45, 12, 4);
    return {
      cpu, cpuBrand: 'AMD Ryzen 9 5900HX with Radeon Graphics         ', cpuSeries, disks: disks(),
      findings: [
        finding('disk_full', 65, 'high', 'Your C: drive is almost full',
          'Windows needs free space on C: for updates, the page file and temporary files. Below about 10 GB, things slow down and updates fail.',
          ['38.0 GB free of 953 GB (4%)'], ["Open Storage to see what's taking the space."], null, 'open_storage'),
        finding('cpu_hog', 61, 'high', 'Google Chrome is using 39% of your CPU',
          'Google Chrome has kept your processor busy, leaving less for everything else.',
          ['Averaged 39% of total CPU over the last 5 minutes (peak 58%)', '3 processes, 3.1 GB of memory',
           'Busiest process right now: chrome.exe (PID 8812) at 21%'],
          ["If you're not using Google Chrome, close it, or use End task below."], 'chrome', 'end_group'),
        finding('memory_hog', 40, 'medium', 'WSL is holding 4.2 GB of memory', "That's 26% of your RAM in one app.",
          ['Linux under Windows', '1 processes'], ['Run wsl --shutdown when you are done with Linux.'], 'vmmemwsl', 'end_group'),
        finding('uptime', 29, 'low', "Your PC hasn't restarted in 9 days",
          'Memory leaks, stuck updates and leftover processes build up over time.', [],
          ["Use Restart, not Shut down. With Fast Startup on, Shut down doesn't fully reset Windows."]),
        finding('startup', 26, 'low', '10 programs start automatically',
          'Each one adds to boot time and keeps running in the background.', [],
          ["Turn off the ones you don't need right away in Startup. You can still open them yourself."], null, 'open_startup'),
      ],
      gpu: wave(12, 5, 3), gpuSeries: series(100, 12, 5, 3), hasGpu: true, interval: settings.interval_secs,
      memSeries: series(100, 11.2, 0.4, 6).map(gb), memTotal: gb(16),
      memUsed: gb(wave(11.2, 0.4, 6)), ncpu: 16, processCount: 287,
      samples: Math.min(300, 40 + pass()), swapTotal: gb(4), swapUsed: gb(1.1), system,
      top: groups().slice(0, 8).map(g => ({ count: g.count, cpu: g.cpu, key: g.key, kind: g.kind, mem: g.mem, name: g.name })),
      uptime: now() - Math.floor(Date.parse(system.lastBoot) / 1000),
    };
  }

  function apps() {
    return {
      groups: groups().map((g, i) => ({ ...g, series: series(40, g.cpu, g.cpu / 4, 3, i * 7) })),
      memTotal: gb(16), ncpu: 16,
    };
  }

  const culprit = (key, name, kind, cpu_avg, mem_peak, gpu_avg = 0) =>
    ({ cpu_avg, cpu_peak: cpu_avg + 12, gpu_avg, key, kind, mem_peak, name });

  function history(args) {
    const t = now();
    const week = args.range === 'week';
    const bucket = week ? 1800 : 300;
    const since = t - (week ? 604800 : 86400);
    const points = [];
    for (let ts = Math.ceil(since / bucket) * bucket; ts < t; ts += bucket) {
      const k = ts / bucket;
      points.push({ cpu: Math.round(30 + 18 * Math.sin(k / 9)), cpu_max: Math.round(55 + 30 * Math.sin(k / 9)),
        gpu: Math.round(8 + 6 * Math.sin(k / 5)), mem: Math.round(64 + 8 * Math.sin(k / 13)), ts });
    }
    const episode = (ago, mins, reason, culprits, game = null) => ({
      avg_cpu: 91, culprits, end: t - ago + mins * 60, game, peak_cpu: 99, peak_gpu: game ? 96 : 12, peak_mem: reason === 'cpu' ? 71 : 93,
      reason, start: t - ago,
    });
    return {
      boost: { active: false, apps: [], game: null }, bucket,
      current: null,
      episodes: [
        episode(2 * 3600, 6, 'cpu', [culprit('chrome', 'Google Chrome', 'app', 48, gb(3.4)), culprit('msmpeng', 'Microsoft Defender', 'system', 22, mb(260))]),
        episode(30 * 3600, 12, 'both', [culprit('eldenring', 'ELDEN RING', 'game', 41, gb(7.9), 88), culprit('chrome', 'Google Chrome', 'app', 18, gb(2.9))], 'ELDEN RING'),
        episode(4 * 86400, 3, 'memory', [culprit('vmmemwsl', 'WSL', 'dev', 6, gb(9.8))]),
      ],
      now: t, points, recordingSince: t - 8 * 86400, since,
      settings: { ...settings },
      suggestions: [
        ...(settings.game_boost ? [] : [{
          action: 'game_boost', action_label: 'Turn on Game boost', id: 'game_boost', title: 'Turn on Game boost',
          detail: '1 of your 3 slowdowns this week happened while ELDEN RING was running. Game boost lowers the priority of your other apps while you play, so the game gets your processor first. They go back to normal when you quit.',
        }]),
        {
          action: 'tool:game_mode', action_label: 'Open Game Mode settings', id: 'game_settings', title: 'Give ELDEN RING some headroom',
          detail: 'Capping the frame rate (for example to 60 FPS, matching your monitor) and lowering shadows or view distance cuts CPU load the most. Make sure Windows Game Mode is on.',
        },
        {
          action: 'open_startup', action_label: 'Review startup apps', id: 'app:chrome', title: 'Google Chrome keeps slowing your PC down',
          detail: 'Google Chrome was busy during 2 of 3 slowdowns, using up to 48% of your CPU on average. If it starts automatically, turning that off keeps it out of the way.',
        },
        {
          action: 'open_apps', action_label: "See what's using memory", id: 'memory', title: 'Memory ran out 2 times',
          detail: 'When memory fills up, Windows swaps to disk and everything stutters. WSL alone held 9.8 GB at one point. Closing browser tabs before heavy apps helps most.',
        },
        ...(settings.start_login ? [] : [{
          action: 'start_login', action_label: 'Start with Windows', id: 'start_login', title: 'Keep watching in the background',
          detail: 'History is only recorded while Trovik is running. Start it in the tray when you sign in so slowdowns are always caught.',
        }]),
      ],
      verdict: null,
    };
  }

  const startupItem = (name, exe, company, enabled, runningMem, root = 'HKCU:', sub = 'Run') => ({
    command: `"C:\\Program Files\\${name}\\${exe}" --autostart`, company, enabled, exe,
    id: `${root}\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|${name}`, kind: 'registry', name, root,
    ...(runningMem ? { runningCpu: 0.4, runningMem } : {}),
    scope: root === 'HKLM:' ? 'machine' : 'user', sub, valueName: name,
  });

  function startup() {
    return {
      items: [
        startupItem('Spotify', 'Spotify.exe', 'Spotify AB', true, mb(520)),
        startupItem('Microsoft Teams', 'ms-teams.exe', 'Microsoft Corporation', true, mb(410)),
        startupItem('Steam', 'steam.exe', 'Valve Corporation', true, 0),
        startupItem('Discord', 'Discord.exe', 'Discord Inc.', true, mb(230)),
        startupItem('OneDrive', 'OneDrive.exe', 'Microsoft Corporation', true, mb(95)),
        startupItem('Adobe Creative Cloud', 'Creative Cloud.exe', 'Adobe Inc.', false, 0),
        startupItem('RtkAudUService', 'RtkAudUService64.exe', 'Realtek Semiconductor', true, mb(12), 'HKLM:'),
        startupItem('SecurityHealth', 'SecurityHealthSystray.exe', 'Microsoft Corporation', true, mb(8), 'HKLM:'),
      ],
      services: [
        { company: 'Google LLC', description: 'Keeps your Google software up to date.', display: 'Google Updater Service', exe: 'updater.exe', name: 'GoogleUpdaterService', path: '"C:\\Program Files (x86)\\Google\\GoogleUpdater\\updater.exe" --system --windows-service', pid: 0, state: 'Stopped' },
        { company: 'Valve Corporation', description: 'Steam Client Service', display: 'Steam Client Service', exe: 'steamservice.exe', name: 'Steam Client Service', path: '"C:\\Program Files (x86)\\Common Files\\Steam\\steamservice.exe" /RunAsService', pid: 4410, state: 'Running' },
      ],
      tasks: [
        { action: 'C:\\Program Files (x86)\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe /ua /installsource scheduler', author: 'Microsoft Corporation', name: 'MicrosoftEdgeUpdateTaskMachineUA', path: '\\', state: 'Ready', triggers: 'Daily' },
      ],
    };
  }

  // The game card, one answer for each limit the program gives, worded as it
  // words them. "?limit=gpu|cpu|neither|unknown" picks one; "?long" shows
  // "cpu" (the most text), on Linux "unknown" (it has no graphics figures).
  const VERDICT_TIPS = {
    gpu: ['Turn on upscaling (DLSS, FSR or XeSS) or lower the resolution for the biggest gain.',
      'Shadows, volumetric fog, reflections and ray tracing cost the most. Lower those first.',
      'Close other apps using the graphics card, like browser videos and animated wallpapers.'],
    cpu: ['Lower view distance, crowd or traffic density, and physics settings.',
      'Close browsers and other background apps, or turn on Game boost so they step aside.',
      'Raising resolution or texture quality costs almost nothing here, because the graphics card has room to spare.'],
    neither: ["If it feels choppy anyway, check the game's frame-rate cap and that your screen runs at its full refresh rate."],
    unknown: ['Close browsers and other background apps, or turn on Game boost so they step aside.'],
  };
  function verdict() {
    const limit = query.get('limit') ?? (query.has('long') ? (query.has('linux') ? 'unknown' : 'cpu') : '');
    if (!Object.hasOwn(VERDICT_TIPS, limit)) return null;
    const game = 'Kingdom Come: Deliverance II';
    const [gpu, cpu, core] = { gpu: [97, 41, 63], cpu: [38, 91, 100], neither: [52, 34, 61], unknown: [null, 91, 100] }[limit];
    const title = { gpu: `${game} is limited by your graphics card`, cpu: `${game} is limited by your processor`,
      neither: `${game} isn't maxing out your PC`, unknown: `Trovik can't tell what limits ${game} here` }[limit];
    const detail = {
      gpu: `The graphics card is at ${gpu}% while the processor has room to spare (${cpu}%). That's normal for a demanding game: the card is doing all it can.`,
      cpu: `The processor is at ${cpu}% while the graphics card waits at ${gpu}%.`,
      neither: `Graphics card ${gpu}%, processor ${cpu}% (busiest core ${core}%). The game is probably capped by V-Sync or a frame-rate limit, which keeps it smooth, cool and quiet.`,
      unknown: `This PC doesn't report how busy its graphics card is, so there's no telling whether the processor or the graphics card holds the game back. The processor is at ${cpu}% (busiest core ${core}%), memory at 62%.`,
    }[limit];
    return { core, cpu, detail, game, game_key: 'kingdomcome2', gpu, limit, tips: VERDICT_TIPS[limit], title };
  }

  function graphics() {
    const busy = wave(14, 6, 3);
    return {
      adapters: [
        { busy, dedicated: gb(2.3), driver: '31.0.21912.14', driverNvidia: null, driverTs: now() - 120 * 86400, driverUrl: 'https://www.amd.com/en/support/download/drivers.html',
          engines: { compute: 1.2, copy: 0.4, d3: busy, decode: 3.1, encode: 0 }, integrated: false, live: true, main: true,
          name: 'AMD Radeon RX 6800M', nvidia: null, series: series(100, 14, 6, 3), shared: mb(310), vendor: 'amd', vram: gb(12) },
        { busy: 2.1, dedicated: mb(120), driver: '31.0.21912.14', driverNvidia: null, driverTs: now() - 120 * 86400, driverUrl: 'https://www.amd.com/en/support/download/drivers.html',
          engines: { compute: 0, copy: 0, d3: 2.1, decode: 0, encode: 0 }, integrated: true, live: true, main: false,
          name: 'AMD Radeon(TM) Graphics', nvidia: null, series: series(100, 2, 1, 3), shared: mb(200), vendor: 'amd', vram: mb(512) },
      ],
      ai: { cuda: '', docker: true, wsl: true, wsl_cuda: false, wsl_gpu: true },
      apps: [
        { avgGpu: 4.1, chip: 'AMD Radeon RX 6800M', chipIntegrated: false, cpu: 38.2, creator: false, engines: { compute: 0, copy: 0.2, d3: 4.2, decode: 3.1, encode: 0 },
          exe: 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe', game: false, gpu: 4.2, key: 'chrome', kind: 'app', name: 'Google Chrome', vram: mb(380) },
      ],
      checks: [
        { action: 'tool:display_advanced', action_label: 'Open display settings', audience: 'gaming', detail: 'Your screen can show 165 Hz but runs at 60 Hz.', fix: 'Pick 165 Hz under Advanced display.', id: 'refresh_rate', level: 'warn', title: 'Your screen runs slower than it can' },
        { action: null, action_label: null, audience: 'all', detail: 'Installed 4 months ago.', fix: '', id: 'driver_age', level: 'good', title: 'Graphics driver is recent' },
      ],
      counters: true,
      displays: [{ adapter: 'AMD Radeon RX 6800M', height: 1440, hz: 60, max_hz: 165, name: 'Built-in display', primary: true, width: 2560 }],
      fit: { max_q4: 17.5, rows: [
        { fp16: true, label: '1B', params: 1, q4: true, q8: true }, { fp16: true, label: '3–4B', params: 4, q4: true, q8: true },
        { fp16: false, label: '7–8B', params: 8, q4: true, q8: true }, { fp16: false, label: '12–14B', params: 14, q4: true, q8: false },
        { fp16: false, label: '24–32B', params: 32, q4: false, q8: false }, { fp16: false, label: '70B', params: 70, q4: false, q8: false },
      ], vram: gb(12) },
      fitCard: 'AMD Radeon RX 6800M', interval: settings.interval_secs,
      models: [{ name: 'llama3.1:8b', size: gb(5.6), vram: gb(5.1) }],
      others: [],
      setup: { game_mode: true, hags: true, has_battery: true, on_battery: false, power_plan: 'Balanced', power_saver: false },
      twoChips: true, verdict: verdict(),
    };
  }

  // Ports in port order as the script lists them; one whose process ended
  // since the last sampling pass keeps only address, pid and port.
  function devtools() {
    const port = (port, address, pid, name, kind, cmd, cwd, group, mem, project, runSecs) =>
      ({ address, cmd, cwd, group, kind, mem, name, pid, port, project, runSecs });
    return {
      docker: { containers: [
        { cpu: '0.31%', id: '4f1c2a9b0d7e', image: 'postgres:16', mem: '48.2MiB / 7.6GiB', name: 'shop-db', ports: '0.0.0.0:5432->5432/tcp', state: 'running', status: 'Up 3 hours' },
        { cpu: '', id: '9a0e7b3c1f22', image: 'redis:7', mem: '', name: 'cache', ports: '', state: 'exited', status: 'Exited (0) 2 days ago' },
      ], engine: 'running' },
      gpu: { apps: [{ name: 'Ollama', vram: gb(5.1) }, { name: 'Google Chrome', vram: mb(380) }],
        cards: [{ busy: wave(14, 6, 3), integrated: false, name: 'AMD Radeon RX 6800M', used: gb(7.9), vram: gb(12) },
          { busy: 2.1, integrated: true, name: 'AMD Radeon(TM) Graphics', used: mb(120), vram: mb(512) }] },
      groups: [...groups().filter(g => ['agent', 'dev', 'ai'].includes(g.kind)),
        group('node:shop', 'Node.js · shop', 'dev', 'C:\\Program Files\\nodejs\\node.exe', 1.4, mb(140), [
          proc(9911, 'node.exe', 1.4, mb(140), 'node node_modules/vite/bin/vite.js'),
        ], { cwd: 'C:\\Users\\sam\\src\\shop', about: 'shop', run_secs: 5400 })],
      lmstudio: null,
      ollama: { models: [{ name: 'llama3.1:8b', size: gb(5.6), until: new Date((now() + 240) * 1000).toISOString(), vram: gb(5.1) }], running: true },
      ports: [
        port(135, '0.0.0.0, ::', 1164, 'svchost.exe', 'system', 'C:\\Windows\\system32\\svchost.exe -k RPCSS -p', 'C:\\Windows\\system32', null, mb(11), null, 9 * 86400),
        port(445, '0.0.0.0, ::', 4, 'System', 'system', '', '', null, 0, null, 9 * 86400),
        port(5173, '127.0.0.1', 9911, 'node.exe', 'dev', 'node node_modules/vite/bin/vite.js', 'C:\\Users\\sam\\src\\shop', 'node:shop', mb(140), 'shop', 5400),
        port(5432, '0.0.0.0, ::', 8420, 'com.docker.backend.exe', 'dev', '"C:\\Program Files\\Docker\\Docker\\resources\\com.docker.backend.exe"', 'C:\\Program Files\\Docker\\Docker\\resources', null, mb(96), null, 10800),
        port(11434, '127.0.0.1', 6600, 'ollama.exe', 'ai', 'ollama serve', 'C:\\Users\\sam', 'ollama', gb(5.6), null, 86000),
        { address: '127.0.0.1', pid: 15320, port: 49731 },
      ],
      wsl: { configExists: false, distros: [{ default: true, name: 'Ubuntu', state: 'Running', version: '2' },
        { default: false, name: 'Debian', state: 'Stopped', version: '2' }], memoryLimit: null },
    };
  }

  // Windows' own folders and the top-level user folders are protected: no recycling offered there.
  const PROTECTED = /^[A-Za-z]:\\(Windows|Program Files|Program Files \(x86\)|ProgramData|Users)?$/i;
  const node = (name, path, size, files, children = [], is_dir = true) =>
    ({ can_recycle: path !== '' && !PROTECTED.test(path), children, denied: 0, files, is_dir, name, path, size });

  function scanFolder(args) {
    const root = String(args.path ?? '');
    if (!/^[A-Za-z]:\\/.test(root)) throw new Error('Pick a full folder path, like C:\\Users\\you.');
    const kid = name => root.replace(/\\$/, '') + '\\' + name;
    return {
      millis: 840,
      root: node(/^[A-Za-z]:\\?$/.test(root) ? root : root.replace(/\\+$/, '').split('\\').pop(), root, gb(182), 412000, [
        node('Users', kid('Users'), gb(96), 220000, [node('sam', kid('Users\\sam'), gb(95), 219000)]),
        node('Windows', kid('Windows'), gb(31), 150000),
        node('Program Files', kid('Program Files'), gb(28), 30000),
        node('pagefile.sys', kid('pagefile.sys'), gb(16), 1, [], false),
        node('61 smaller items', '', gb(11), 11999, [], false),
      ]),
      truncated: false,
    };
  }

  function setSetting(args) {
    const { name, value } = args;
    if (!Object.hasOwn(DEFAULTS, name)) throw new Error('Unknown setting.');
    if (Object.hasOwn(CHOICES, name)) {
      if (!CHOICES[name].includes(value)) throw new Error(`Unknown value for ${name}`);
    } else if (typeof value !== 'boolean') {
      throw new Error(`${name} expects on or off`);
    }
    settings = { ...settings, [name]: value };
    return { ...settings };
  }

  const ok = { ok: true };
  const update = () => ({
    available: query.has('update') ? { date: '2024-12-10T09:00:00Z', notes: 'Faster start, clearer graphics advice.', version: '0.3.0' } : null,
    configured: true, current: '0.2.1', lastCheck: now() - 3600,
  });

  const ANSWERS = {
    overview,
    apps,
    end_group: args => ({ killed: args.key === 'chrome' ? 3 : 1, remaining: [], total: args.key === 'chrome' ? 3 : 1 }),
    end_process: () => ok,
    end_pids_admin: () => ({ ok: true, remaining: [] }),
    storage: () => ({
      disks: disks(), home: 'C:\\Users\\sam',
      locations: [
        { category: 'files', exists: true, label: 'Downloads', path: 'C:\\Users\\sam\\Downloads', size: gb(41), tip: "Old installers and archives pile up here. Sort by size and delete what you've already installed." },
        { category: 'cache', exists: true, label: 'Your temp files', path: 'C:\\Users\\sam\\AppData\\Local\\Temp', size: gb(6.2), tip: 'Safe to clear. Close your apps first; anything in use will be skipped.' },
        { category: 'dev', exists: true, label: 'npm cache', path: 'C:\\Users\\sam\\AppData\\Local\\npm-cache', size: gb(3.4), tip: 'Run `npm cache clean --force`.' },
      ],
    }),
    scan_folder: scanFolder,
    installed_apps: () => [
      { canUninstall: true, id: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam', installed: '20230412', location: 'C:\\Program Files (x86)\\Steam', name: 'Steam', publisher: 'Valve Corporation', size: mb(612), version: '2.10.91.91' },
      { canUninstall: true, id: 'HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Spotify', installed: '', location: '', name: 'Spotify', publisher: 'Spotify AB', size: mb(380), version: '1.2.52' },
    ],
    uninstall_app: () => ok,
    recycle: () => ok,
    cleanup_scan: () => ({
      busy: ['chrome'],
      items: [
        { app: '', default_on: true, denied: false, detail: 'Left behind by installers and apps. Files from the last day are kept in case an app still needs them.', files: 3120, group: 'everyday', id: 'user_temp', label: 'Temporary files', min_age_hours: 24, paths: ['C:\\Users\\sam\\AppData\\Local\\Temp'], size: gb(2.3) },
        { app: 'chrome.exe', default_on: true, denied: false, detail: 'Saved copies of websites. You stay signed in; pages load a little slower the first time.', files: 9800, group: 'browser', id: 'chrome', label: 'Chrome cache', min_age_hours: 0, paths: ['C:\\Users\\sam\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache'], size: mb(880) },
        { app: '', default_on: false, denied: false, detail: 'Files you already deleted. Emptying the bin removes them for good.', files: 41, group: 'bin', id: 'recycle_bin', label: 'Recycle Bin', min_age_hours: 0, paths: [], size: gb(1.1) },
      ],
    }),
    cleanup_run: args => ({ admin: 'none', busy: [], errors: [], files: 3000 * (args.ids || []).length, freed: gb(1.4), skipped: 12 }),
    open_path: () => ok,
    open_tool: () => ok,
    startup,
    set_startup: () => ok,
    set_startup_admin: () => ok,
    devtools,
    graphics,
    set_gpu_pref: () => ok,
    get_history: history,
    set_setting: setSetting,
    clear_history: () => ok,
    get_settings: () => ({
      changes: changes.map(c => ({ ...c })), dataDir: 'C:\\Users\\sam\\AppData\\Local\\Trovik',
      logDir: 'C:\\Users\\sam\\AppData\\Local\\Trovik\\logs', platform: 'windows', settings: { ...settings },
      usage: { cpu: 0.4, mem: mb(46) }, version: '0.2.1',
    }),
    check_update: update,
    reset_settings: () => {
      settings = { ...DEFAULTS, start_login: settings.start_login, onboarded: settings.onboarded, show_dev: settings.show_dev };
      return { ...settings };
    },
    open_url: () => ok,
    export_history: args => ({ path: `C:\\Users\\sam\\Downloads\\${args.format === 'json' ? 'trovik-history-2024-12-14.json' : 'trovik-slowdowns-2024-12-14.csv'}` }),
    undo_change: () => ok,
    support_info: () => ({ text: 'Trovik 0.2.1\nWindows 11 Home (build 22631)\nASUSTeK COMPUTER INC. ROG Strix G513QY\n\nRecent log:\n' }),
    update_status: update,
    install_update: () => null,
    quit_app: () => null,
  };

  // ---- "?long": many rows with names and paths as long as real ones ----
  const LONG_NAMES = ['WebKitWebProcess', 'Microsoft Edge WebView2 Runtime', 'NVIDIA Container', 'Antimalware Service Executable',
    'Google Chrome Helper (Renderer)', 'Windows Subsystem for Linux', 'Adobe Creative Cloud Experience', 'Steam Client WebHelper',
    'Docker Desktop Backend', 'Visual Studio Code Extension Host', 'OneDriveStandaloneUpdater', 'SearchIndexer'];
  const longName = i => LONG_NAMES[i % LONG_NAMES.length] + (i < LONG_NAMES.length ? '' : ` ${Math.floor(i / LONG_NAMES.length) + 1}`);
  const longExe = name => `C:\\Program Files\\${name} Corporation\\${name}\\Application\\${name.replace(/\W/g, '')}.exe`;

  function longGroups() {
    const kinds = ['app', 'system', 'dev', 'app', 'agent', 'ai', 'game'];
    const extra = Array.from({ length: 36 }, (_, i) => {
      const name = longName(i);
      const exe = longExe(name);
      const key = `long${i}`;
      return group(key, name, kinds[i % kinds.length], exe, 12 - i / 4, mb(900 - i * 20), [
        proc(20000 + i * 2, name.replace(/\W/g, '') + '.exe', 6 - i / 8, mb(500 - i * 10), `"${exe}" --type=renderer --enable-features=AVeryLongFeatureListThatGoesOn,AndOn`),
        proc(20001 + i * 2, name.replace(/\W/g, '') + '.exe', 1, mb(60), `"${exe}"`),
      ], { cwd: `C:\\Users\\sam\\src\\a-project-with-a-rather-long-name-${i}`, about: `project-${i}`, disk_bps: mb(i % 3), gpu: i % 5, vram: mb(i * 40), orphan: i % 4 === 0 });
    });
    return [...groups(), ...extra];
  }

  const LONG = {
    apps: () => ({ ...apps(), groups: longGroups().map((g, i) => ({ ...g, series: series(40, g.cpu, g.cpu / 4, 3, i * 7) })) }),
    overview: () => {
      const o = overview();
      return { ...o, top: longGroups().slice(0, 8).map(g => ({ count: g.count, cpu: g.cpu, key: g.key, kind: g.kind, mem: g.mem, name: g.name })) };
    },
    graphics: () => {
      const g = graphics();
      const extra = longGroups().slice(8, 20).map((a, i) => ({
        avgGpu: 10 - i / 2, chip: i % 2 ? 'AMD Radeon(TM) Graphics' : 'AMD Radeon RX 6800M', chipIntegrated: i % 2 === 1, cpu: a.cpu,
        creator: false, engines: { compute: 0, copy: 0, d3: 10 - i / 2, decode: i % 3 ? 0 : 2, encode: i % 4 ? 0 : 3 },
        exe: a.exe, game: a.kind === 'game', gpu: 10 - i / 2, key: a.key, kind: a.kind, name: a.name, vram: gb(1 + i / 3),
      }));
      return { ...g, apps: [...g.apps, ...extra] };
    },
    devtools: () => {
      const d = devtools();
      const ports = Array.from({ length: 14 }, (_, i) => ({
        address: i % 2 ? '0.0.0.0, ::' : '127.0.0.1', cmd: `node node_modules/.bin/a-long-dev-server-name --port ${3000 + i} --host 0.0.0.0 --config ./config/development.config.ts`,
        cwd: `C:\\Users\\sam\\src\\a-project-with-a-rather-long-name-${i}`, group: `node:p${i}`, kind: 'dev', mem: mb(140 + i * 30),
        name: i % 3 ? 'node.exe' : 'WebKitWebProcess.exe', pid: 30000 + i, port: 3000 + i, project: `a-project-with-a-rather-long-name-${i}`, runSecs: 5400 + i * 3600,
      }));
      return { ...d, groups: [...d.groups, ...longGroups().filter(g => g.kind === 'agent' || g.kind === 'ai').map(g => ({ ...g, key: g.key + ':p' }))], ports: [...d.ports, ...ports] };
    },
    startup: () => {
      const s = startup();
      const extra = LONG_NAMES.map((name, i) => startupItem(name, name.replace(/\W/g, '') + 'Launcher.exe', `${name} Corporation`, i % 3 !== 0, i % 2 ? mb(80 + i * 10) : 0));
      return { ...s, items: [...s.items, ...extra] };
    },
    installed_apps: () => [...ANSWERS.installed_apps(), ...LONG_NAMES.map((name, i) => ({
      canUninstall: i % 4 !== 0, id: `HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{${i}}`, installed: '20240301',
      location: longExe(name), name: `${name} (x64) Redistributable Package`, publisher: `${name} Corporation`, size: mb(40 + i * 70), version: `14.40.33810.${i}`,
    }))],
    storage: () => {
      const s = ANSWERS.storage();
      const extra = LONG_NAMES.map((name, i) => ({
        category: ['cache', 'files', 'dev', 'system'][i % 4], exists: true, label: `${name} cache`,
        path: longExe(name).replace(/\\[^\\]*$/, '\\Cache'), size: gb(0.2 + i / 3), tip: '',
      }));
      return { ...s, locations: [...s.locations, ...extra] };
    },
    get_history: args => {
      const h = history(args);
      const t = now();
      const eps = longGroups().slice(8, 20).map((g, i) => ({
        avg_cpu: 88, culprits: [culprit(g.key, g.name, g.kind, 40 - i, g.mem), culprit('chrome', 'Google Chrome', 'app', 12, gb(2))],
        end: t - (i + 3) * 9000 + 300, game: null, peak_cpu: 97, peak_gpu: 10, peak_mem: 80, reason: 'cpu', start: t - (i + 3) * 9000,
      }));
      return { ...h, episodes: [...h.episodes, ...eps].sort((a, b) => b.start - a.start) };
    },
  };

  // ---- "?linux": the program on a Linux desktop ----
  const autostart = (file, name, exe, enabled, scope, runningMem) => ({
    command: `/usr/bin/${exe} --autostart`, company: '', enabled, exe,
    id: `${scope === 'machine' && enabled ? '/etc/xdg/autostart' : '/home/sam/.config/autostart'}|${file}`,
    kind: 'folder', name, root: 'XDG:', ...(runningMem ? { runningCpu: 0.3, runningMem } : {}),
    scope, sub: 'autostart', valueName: file,
  });
  const LINUX = {
    get_settings: () => ({ ...ANSWERS.get_settings(), dataDir: '/home/sam/.local/share/Trovik',
      logDir: '/home/sam/.local/share/Trovik/logs', platform: 'linux' }),
    startup: () => ({
      items: [
        autostart('org.gnome.Software.desktop', 'GNOME Software', 'gnome-software', true, 'machine', mb(180)),
        autostart('nextcloud.desktop', 'Nextcloud', 'nextcloud', true, 'user', mb(140)),
        autostart('trovik.desktop', 'Trovik', 'trovik', true, 'user', mb(34)),
        autostart('org.kde.kdeconnect.daemon.desktop', 'KDE Connect', 'kdeconnectd', false, 'machine', 0),
      ],
      services: null, tasks: null,
    }),
    storage: () => ({ ...ANSWERS.storage(), disks: [{ available: gb(61), is_system: true, kind: 'SSD', label: '', mount: '/', total: gb(476) }],
      home: '/home/sam', locations: [
        { category: 'files', exists: true, label: 'Downloads', path: '/home/sam/Downloads', size: gb(12), tip: "Old installers and archives pile up here. Sort by size and delete what you've already installed." },
        { category: 'cache', exists: true, label: 'Your temp files', path: '/tmp', size: mb(640), tip: 'Safe to clear. Close your apps first; anything in use will be skipped.' },
      ] }),
    scan_folder: args => {
      const root = String(args.path ?? '');
      if (!root.startsWith('/')) throw new Error('Pick a full folder path, like /home/you.');
      const kid = name => root.replace(/\/$/, '') + '/' + name;
      return { millis: 420, root: node(root.split('/').filter(Boolean).pop() || '/', root, gb(40), 90000, [
        node('Videos', kid('Videos'), gb(22), 140), node('.cache', kid('.cache'), gb(9), 60000),
        node('big-file.iso', kid('big-file.iso'), gb(4.7), 1, [], false)]), truncated: false };
    },
    export_history: args => ({ path: `/home/sam/.local/share/Trovik/${args.format === 'json' ? 'trovik-history-2024-12-14.json' : 'trovik-slowdowns-2024-12-14.csv'}` }),
    graphics: () => ({ ...graphics(), adapters: [], ai: {}, apps: [], counters: false, displays: [], fit: null, fitCard: null }),
    devtools: () => ({ ...devtools(), docker: null, gpu: { apps: [], cards: [] }, wsl: null }),
  };

  const optionAnswers = () => ({ ...(query.has('long') ? LONG : {}), ...(query.has('linux') ? LINUX : {}) });
  let answers = { ...ANSWERS, ...optionAnswers() };

  function TVK_MOCK(cmd, args) {
    TVK_MOCK.calls.push({ cmd, args });
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        if (!Object.hasOwn(answers, cmd)) {
          reject(`Command ${cmd} not found`);
          return;
        }
        const a = answers[cmd];
        new Promise(run => run(typeof a === 'function' ? a(args || {}) : a)).then(
          value => resolve(value === undefined ? null : JSON.parse(JSON.stringify(value))),
          err => reject(err instanceof Error ? err.message : String(err)));
      }, TVK_MOCK.delay);
    });
  }
  TVK_MOCK.calls = [];
  TVK_MOCK.delay = 60;
  TVK_MOCK.set = (cmd, value) => {
    if (!Object.hasOwn(ANSWERS, cmd)) throw new Error(`Command ${cmd} not found`);
    answers[cmd] = value;
  };
  TVK_MOCK.fail = (cmd, message) => TVK_MOCK.set(cmd, () => { throw new Error(message); });
  TVK_MOCK.reset = () => { answers = { ...ANSWERS, ...optionAnswers() }; };

  window.TVK_MOCK = TVK_MOCK;
  if (typeof window.TVK_MOCK_SETUP === 'function') window.TVK_MOCK_SETUP(TVK_MOCK);
})();
