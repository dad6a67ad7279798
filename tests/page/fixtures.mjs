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
