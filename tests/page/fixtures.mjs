// Answers of the program's commands as the tests need them: the shapes of the
// real answers with only what a test is about filled in.
export const GiB = 1073741824;
export const MiB = 1048576;

export function finding(fields = {}) {
  return {
    action: null, evidence: [], fixes: [], group_key: null, id: 'cpu_hog', level: 'high', score: 70,
    summary: '', title: 'Google Chrome is using 41% of your CPU', transient: false, ...fields,
  };
}

export function overviewAnswer(fields = {}) {
  return {
    cpu: 42, cpuBrand: 'Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz', cpuSeries: [],
    disks: [{ available: 100 * GiB, is_system: true, kind: 'SSD', label: '', mount: 'C:\\', total: 400 * GiB }],
    findings: [], gpu: 10, gpuSeries: [], hasGpu: true, interval: 3, memSeries: [], memTotal: 16 * GiB,
    memUsed: 8 * GiB, ncpu: 12, processCount: 250, samples: 100, swapTotal: 0, swapUsed: 0, system: null,
    top: [], uptime: 3600, ...fields,
  };
}

export function episode(start, end, fields = {}) {
  return {
    avg_cpu: 90, culprits: [], end, game: null, peak_cpu: 99, peak_gpu: 0, peak_mem: 70, reason: 'cpu', start, ...fields,
  };
}

export function culprit(name, fields = {}) {
  return { cpu_avg: 40, cpu_peak: 60, gpu_avg: 0, key: name.toLowerCase(), kind: 'app', mem_peak: GiB, name, ...fields };
}

export function historyAnswer(now, fields = {}) {
  return {
    boost: { active: false, apps: [], game: null }, bucket: 1800, current: null, episodes: [], now,
    points: [], recordingSince: now - 86400, since: now - 604800, settings: {}, suggestions: [], verdict: null,
    ...fields,
  };
}

export function startupItem(name, fields = {}) {
  return {
    command: `C:\\Apps\\${name}.exe`, company: '', enabled: true, exe: `${name}.exe`, id: `HKCU:\\Run|${name}`,
    kind: 'registry', name, root: 'HKCU:', scope: 'user', sub: 'Run', valueName: name, ...fields,
  };
}

export function settingsRecord(fields = {}) {
  return {
    alerts: true, always_on_top: false, check_updates: true, close_action: 'minimize', game_boost: false,
    interval_secs: 3, keep_days: 30, alert_cpu: 90, alert_mem: 90, onboarded: true, quiet_while_gaming: true,
    reduce_motion: false, show_dev: true, start_login: false, text_size: 100, theme: 'system',
    weekly_summary: true, window_mode: 'windowed', ...fields,
  };
}

export function settingsAnswer(fields = {}) {
  return {
    changes: [], dataDir: 'C:\\Users\\sam\\AppData\\Local\\Trovik', logDir: 'C:\\Users\\sam\\AppData\\Local\\Trovik\\logs',
    settings: settingsRecord(fields), usage: null, version: '0.2.1',
  };
}
export function gpuCheck(fields = {}) {
  return {
    action: null, action_label: null, audience: 'all', detail: '', fix: '', id: 'driver_age', level: 'good',
    title: 'The NVIDIA GeForce RTX 4060 driver is recent', ...fields,
  };
}

export function gpuAdapter(fields = {}) {
  return {
    busy: 12, dedicated: 2 * GiB, driver: '32.0.15.6094', driverNvidia: '560.94', driverTs: 0,
    driverUrl: 'https://www.nvidia.com/en-us/drivers/',
    engines: { compute: 0, copy: 0, d3: 12, decode: 0, encode: 0 }, integrated: false, live: true, main: true,
    name: 'NVIDIA GeForce RTX 4060', nvidia: null, series: [10, 12, 14], shared: 0, vendor: 'nvidia',
    vram: 8 * GiB, ...fields,
  };
}

export function gpuApp(key, fields = {}) {
  return {
    avgGpu: 20, chip: 'NVIDIA GeForce RTX 4060', chipIntegrated: false, cpu: 10, creator: false,
    engines: { compute: 0, copy: 0, d3: 20, decode: 0, encode: 0 }, exe: `C:\\Apps\\${key}.exe`, game: false,
    gpu: 20, key, kind: 'app', name: key, vram: 500 * MiB, ...fields,
  };
}

export function graphicsAnswer(fields = {}) {
  return {
    adapters: [gpuAdapter()], ai: { cuda: '', docker: false, wsl: false, wsl_cuda: false, wsl_gpu: false },
    apps: [], checks: [], counters: true, displays: [], fit: null, fitCard: null, interval: 3, models: [],
    others: [], setup: { game_mode: true, hags: null, has_battery: false, on_battery: false, power_plan: '', power_saver: false },
    twoChips: false, verdict: null, ...fields,
  };
}
