# What Windows has recorded about the PC's health: the last measured starts,
# the apps that crashed or hung this week, what the physical disks say about
# themselves, the active power plan and whether the PC runs on battery. It
# only reads. A query that fails leaves its member empty.

function ConvertTo-UnixSeconds([datetime]$time) {
  $offset = [DateTimeOffset]::new($time.ToUniversalTime())
  return $offset.ToUnixTimeSeconds()
}

$since = (Get-Date).AddDays(-7)

# Event 100 of the boot diagnostics: BootTime in milliseconds. This log often
# needs administrator rights; without them the list stays empty.
$bootLog = 'Microsoft-Windows-Diagnostics-Performance/Operational'
$bootEvents = @()
try {
  $bootEvents = @(Get-WinEvent -FilterHashtable @{ LogName = $bootLog; Id = 100 } -MaxEvents 5 -ErrorAction Stop)
} catch {
  $bootEvents = @()
}
$boots = @(foreach ($e in $bootEvents) {
  $item = $null
  try {
    $item = @(([xml]$e.ToXml()).Event.EventData.Data | Where-Object { $_.Name -eq 'BootTime' }) | Select-Object -First 1
  } catch {
    $item = $null
  }
  $ms = [int64]0
  if ($item -and [int64]::TryParse([string]$item.InnerText, [ref]$ms)) {
    [ordered]@{ ts = ConvertTo-UnixSeconds $e.TimeCreated; ms = $ms }
  }
})

# Crashes (1000) and hangs (1002) of the week, the newest 400, grouped by
# the app's name in any case and spelled as the newest event spells it.
$failEvents = @()
try {
  $failEvents = @(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; Id = 1000, 1002; StartTime = $since } -MaxEvents 400 -ErrorAction Stop)
} catch {
  $failEvents = @()
}
$providers = @('Application Error', 'Application Hang')
$groups = [ordered]@{}
foreach ($e in $failEvents) {
  if ($providers -notcontains [string]$e.ProviderName) { continue }
  $name = ''
  if ($e.Properties.Count -gt 0) { $name = [string]$e.Properties[0].Value }
  if (-not $name) { continue }
  $key = $name.ToLowerInvariant()
  $ts = ConvertTo-UnixSeconds $e.TimeCreated
  if (-not $groups.Contains($key)) {
    $groups[$key] = [ordered]@{ app = $name; crashes = [int]0; hangs = [int]0; last = [int64]$ts }
  }
  $group = $groups[$key]
  if ($e.Id -eq 1002) { $group.hangs += 1 } else { $group.crashes += 1 }
  if ($ts -gt $group.last) { $group.last = [int64]$ts }
}
$apps = @($groups.Values)

$drives = @(Get-PhysicalDisk | ForEach-Object {
  [ordered]@{
    name = [string]$_.FriendlyName
    media = [string]$_.MediaType
    health = [string]$_.HealthStatus
    status = (@($_.OperationalStatus | ForEach-Object { [string]$_ }) -join ', ')
  }
})

# "Power Scheme GUID: 381b4222-...  (Balanced)": the name in the parentheses
# that end the first line.
$powerPlan = ''
try {
  $line = [string](@(powercfg /getactivescheme) | Select-Object -First 1)
  if ($line -match '\((.*)\)\s*$') { $powerPlan = $Matches[1] }
} catch {
  $powerPlan = ''
}

$battery = @(Get-CimInstance Win32_Battery) | Select-Object -First 1
$onBattery = $false
if ($battery -and [int]$battery.BatteryStatus -eq 1) { $onBattery = $true }

[ordered]@{
  boots = $boots
  apps = $apps
  drives = $drives
  powerPlan = $powerPlan
  onBattery = $onBattery
} | ConvertTo-Json -Depth 4 -Compress
