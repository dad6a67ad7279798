function ConvertTo-UnixTime($when) {
  if ($null -eq $when) { return [int64]0 }
  try {
    $secs = [DateTimeOffset]::new(([datetime]$when).ToUniversalTime()).ToUnixTimeSeconds()
    if ($secs -lt 0) { return [int64]0 }
    return [int64]$secs
  } catch {
    return [int64]0
  }
}

# A QWORD as PowerShell reads it, or the first eight bytes of a binary value.
function ConvertTo-Int64($value) {
  if ($null -eq $value) { return [int64]0 }
  if ($value -is [byte[]]) {
    if ($value.Length -ge 8) { return [BitConverter]::ToInt64($value, 0) }
    return [int64]0
  }
  try { return [int64]$value } catch { return [int64]0 }
}

$mask32 = [int64]4294967295

# DirectX adapters: their LUIDs (as the graphics counters name adapters) and
# dedicated memory, by description. Hashtable keys ignore case.
$dx = @{}
foreach ($key in @(Get-ChildItem -LiteralPath 'HKLM:\SOFTWARE\Microsoft\DirectX' -ErrorAction SilentlyContinue)) {
  $props = Get-ItemProperty -LiteralPath $key.PSPath -ErrorAction SilentlyContinue
  $desc = [string]$props.Description
  if (-not $desc -or $null -eq $props.AdapterLuid) { continue }
  $luid = ConvertTo-Int64 $props.AdapterLuid
  $high = ($luid -shr 32) -band $mask32
  $low = $luid -band $mask32
  $entry = @{ luid = ('0x{0:x8}_0x{1:x8}' -f $high, $low); mem = (ConvertTo-Int64 $props.DedicatedVideoMemory) }
  if (-not $dx.ContainsKey($desc)) { $dx[$desc] = @() }
  $dx[$desc] += $entry
}

# Driver keys: the exact memory size (AdapterRAM stops at 4 GB) and when the
# driver was installed (Windows copies its INF file then; the driver date is
# when the vendor built it).
$drivers = @{}
$classKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318}'
foreach ($key in @(Get-ChildItem -LiteralPath $classKey -ErrorAction SilentlyContinue)) {
  $props = Get-ItemProperty -LiteralPath $key.PSPath -ErrorAction SilentlyContinue
  $desc = [string]$props.DriverDesc
  if (-not $desc) { continue }
  $installed = [int64]0
  $inf = [string]$props.InfPath
  if ($inf) {
    $file = Get-Item -LiteralPath (Join-Path (Join-Path $env:windir 'INF') $inf) -ErrorAction SilentlyContinue
    if ($file) { $installed = ConvertTo-UnixTime $file.CreationTimeUtc }
  }
  $drivers[$desc] = @{ mem = (ConvertTo-Int64 $props.'HardwareInformation.qwMemorySize'); installed = $installed }
}

$adapters = @(Get-CimInstance Win32_VideoController | ForEach-Object {
  $name = [string]$_.Name
  $vram = ConvertTo-Int64 $_.AdapterRAM
  $installed = [int64]0
  $luids = @()
  if ($name) {
    $driver = $drivers[$name]
    if ($driver) {
      if ($driver.mem -gt 0) { $vram = $driver.mem }
      $installed = $driver.installed
    }
    foreach ($entry in @($dx[$name])) {
      if ($null -eq $entry) { continue }
      $luids += $entry.luid
      if ($entry.mem -gt $vram) { $vram = $entry.mem }
    }
  }
  $vendor = ''
  if ([string]$_.PNPDeviceID -match 'VEN_([0-9A-Fa-f]{4})') { $vendor = $Matches[1] }
  [ordered]@{
    name = $name
    vendorId = $vendor
    luids = @($luids)
    vram = $vram
    driver = [string]$_.DriverVersion
    driverTs = (ConvertTo-UnixTime $_.DriverDate)
    installTs = $installed
  }
})

# Displays attached to the desktop, with the highest refresh rate offered at
# the current resolution.
$displayCode = @'
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

public class TvkDisplay {
  public string Name = "";
  public string Adapter = "";
  public int Width;
  public int Height;
  public int Hz;
  public int MaxHz;
  public bool Primary;
}

public static class TvkDisplays {
  [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
  struct DisplayDevice {
    public int cb;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string DeviceName;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string DeviceString;
    public int StateFlags;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string DeviceID;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string DeviceKey;
  }

  [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
  struct DevMode {
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string dmDeviceName;
    public short dmSpecVersion;
    public short dmDriverVersion;
    public short dmSize;
    public short dmDriverExtra;
    public int dmFields;
    public int dmPositionX;
    public int dmPositionY;
    public int dmDisplayOrientation;
    public int dmDisplayFixedOutput;
    public short dmColor;
    public short dmDuplex;
    public short dmYResolution;
    public short dmTTOption;
    public short dmCollate;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string dmFormName;
    public short dmLogPixels;
    public int dmBitsPerPel;
    public int dmPelsWidth;
    public int dmPelsHeight;
    public int dmDisplayFlags;
    public int dmDisplayFrequency;
    public int dmICMMethod;
    public int dmICMIntent;
    public int dmMediaType;
    public int dmDitherType;
    public int dmReserved1;
    public int dmReserved2;
    public int dmPanningWidth;
    public int dmPanningHeight;
  }

  [DllImport("user32.dll", CharSet = CharSet.Unicode)]
  static extern bool EnumDisplayDevices(string device, uint index, ref DisplayDevice info, uint flags);

  [DllImport("user32.dll", CharSet = CharSet.Unicode)]
  static extern bool EnumDisplaySettings(string device, int mode, ref DevMode info);

  const int AttachedToDesktop = 1;
  const int PrimaryDevice = 4;
  const int CurrentSettings = -1;
  const uint MaxDevices = 64;
  const int MaxModes = 100000;

  static DisplayDevice NewDevice() {
    DisplayDevice d = new DisplayDevice();
    d.cb = Marshal.SizeOf(typeof(DisplayDevice));
    return d;
  }

  static DevMode NewMode() {
    DevMode m = new DevMode();
    m.dmSize = (short)Marshal.SizeOf(typeof(DevMode));
    return m;
  }

  public static List<TvkDisplay> Read() {
    List<TvkDisplay> list = new List<TvkDisplay>();
    for (uint i = 0; i < MaxDevices; i++) {
      DisplayDevice dev = NewDevice();
      if (!EnumDisplayDevices(null, i, ref dev, 0)) break;
      if ((dev.StateFlags & AttachedToDesktop) == 0) continue;
      DevMode current = NewMode();
      if (!EnumDisplaySettings(dev.DeviceName, CurrentSettings, ref current)) continue;
      int best = current.dmDisplayFrequency;
      for (int m = 0; m < MaxModes; m++) {
        DevMode mode = NewMode();
        if (!EnumDisplaySettings(dev.DeviceName, m, ref mode)) break;
        if (mode.dmPelsWidth == current.dmPelsWidth && mode.dmPelsHeight == current.dmPelsHeight &&
            mode.dmDisplayFrequency > best) {
          best = mode.dmDisplayFrequency;
        }
      }
      DisplayDevice monitor = NewDevice();
      TvkDisplay d = new TvkDisplay();
      if (EnumDisplayDevices(dev.DeviceName, 0, ref monitor, 0)) d.Name = monitor.DeviceString;
      d.Adapter = dev.DeviceString;
      d.Width = current.dmPelsWidth;
      d.Height = current.dmPelsHeight;
      d.Hz = current.dmDisplayFrequency;
      d.MaxHz = best;
      d.Primary = (dev.StateFlags & PrimaryDevice) != 0;
      list.Add(d);
    }
    return list;
  }
}
'@

$displays = @()
$listed = $false
try {
  if (-not ('TvkDisplays' -as [type])) { Add-Type -TypeDefinition $displayCode -ErrorAction Stop }
  $displays = @([TvkDisplays]::Read() | ForEach-Object {
    [ordered]@{
      name = [string]$_.Name
      adapter = [string]$_.Adapter
      width = [int]$_.Width
      height = [int]$_.Height
      hz = [int]$_.Hz
      maxHz = [int]$_.MaxHz
      primary = [bool]$_.Primary
    }
  })
  $listed = $true
} catch {
  $listed = $false
}
if (-not $listed) {
  $displays = @(Get-CimInstance Win32_VideoController | Where-Object { [int]$_.CurrentRefreshRate -gt 1 } | ForEach-Object {
    [ordered]@{
      name = ''
      adapter = [string]$_.Name
      width = [int]$_.CurrentHorizontalResolution
      height = [int]$_.CurrentVerticalResolution
      hz = [int]$_.CurrentRefreshRate
      maxHz = [int]$_.MaxRefreshRate
      primary = $false
    }
  })
}

# Times Windows restarted a display driver that stopped responding.
$since = (Get-Date).AddDays(-30)
$crashes = @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; ProviderName = 'Display'; Id = 4101; StartTime = $since } -ErrorAction SilentlyContinue | ForEach-Object {
  ConvertTo-UnixTime $_.TimeCreated
})

$hags = $null
$schedule = (Get-ItemProperty -LiteralPath 'HKLM:\SYSTEM\CurrentControlSet\Control\GraphicsDrivers' -ErrorAction SilentlyContinue).HwSchMode
if ($null -ne $schedule) { $hags = ([int]$schedule -eq 2) }

$gameMode = $true
$autoGameMode = (Get-ItemProperty -LiteralPath 'HKCU:\Software\Microsoft\GameBar' -ErrorAction SilentlyContinue).AutoGameModeEnabled
if ($null -ne $autoGameMode -and [int]$autoGameMode -eq 0) { $gameMode = $false }

$batteries = @(Get-CimInstance Win32_Battery)
$hasBattery = $batteries.Count -gt 0
$onBattery = $false
foreach ($battery in $batteries) {
  if (@(1, 4, 5) -contains [int]$battery.BatteryStatus) { $onBattery = $true }
}

$powerPlan = ''
$powerSaver = $false
$scheme = (powercfg /getactivescheme 2>$null) | Out-String
if ($scheme -match '\(([^)]*)\)') { $powerPlan = $Matches[1] }
if ($scheme -match '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}') {
  if ($Matches[0] -eq 'a1841308-3545-4fab-bc81-f71613205e60') { $powerSaver = $true }
}
# The Windows 11 power mode sits on top of the plan.
$overlayName = 'ActiveOverlayAcPowerScheme'
if ($onBattery) { $overlayName = 'ActiveOverlayDcPowerScheme' }
$overlay = [string](Get-ItemProperty -LiteralPath 'HKLM:\SYSTEM\CurrentControlSet\Control\Power\User\PowerSchemes' -ErrorAction SilentlyContinue).$overlayName
if ($overlay -eq '961cc777-2547-4f9d-8174-7d86181b8a7a') {
  $powerSaver = $true
  $powerPlan = 'Best power efficiency'
} elseif ($overlay -eq 'ded574b5-45a0-4f42-8737-46345c09c238') {
  $powerPlan = 'Best performance'
}

# Per-app graphics preferences.
$prefs = @()
$prefKey = Get-Item -LiteralPath 'HKCU:\Software\Microsoft\DirectX\UserGpuPreferences' -ErrorAction SilentlyContinue
if ($prefKey) {
  foreach ($valueName in @($prefKey.GetValueNames())) {
    if (-not ($valueName -like '*.exe')) { continue }
    $data = [string]$prefKey.GetValue($valueName)
    if ($data -match 'GpuPreference=([0-9])') {
      $prefs += [ordered]@{ exe = [string]$valueName; pref = [int]$Matches[1] }
    }
  }
}

$lxssLib = Join-Path $env:windir 'System32\lxss\lib'
$ai = [ordered]@{
  wsl = (@(Get-ChildItem -LiteralPath 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Lxss' -ErrorAction SilentlyContinue).Count -gt 0)
  wslGpu = (Test-Path -LiteralPath (Join-Path $lxssLib 'libdxcore.so'))
  wslCuda = (Test-Path -LiteralPath (Join-Path $lxssLib 'libcuda.so'))
  docker = ($null -ne (Get-Command docker -ErrorAction SilentlyContinue))
}

[ordered]@{
  adapters = $adapters
  displays = $displays
  crashes = $crashes
  setup = [ordered]@{
    hags = $hags
    gameMode = $gameMode
    powerPlan = $powerPlan
    powerSaver = $powerSaver
    hasBattery = $hasBattery
    onBattery = $onBattery
  }
  prefs = @($prefs)
  ai = $ai
} | ConvertTo-Json -Depth 5 -Compress
