$cs = Get-CimInstance Win32_ComputerSystem
$os = Get-CimInstance Win32_OperatingSystem
$cpu = @(Get-CimInstance Win32_Processor) | Select-Object -First 1

$sticks = @(Get-CimInstance Win32_PhysicalMemory | ForEach-Object {
  [ordered]@{
    size = [int64]$_.Capacity
    speed = [int]$_.ConfiguredClockSpeed
    slot = [string]$_.DeviceLocator
  }
})

$slots = 0
foreach ($array in @(Get-CimInstance Win32_PhysicalMemoryArray)) {
  $slots += [int]$array.MemoryDevices
}

# AdapterRAM of Win32_VideoController is capped at 4 GB; the driver's own
# registry value holds the exact size. Hashtable keys ignore case.
$regVram = @{}
$classKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318}'
foreach ($key in @(Get-ChildItem -LiteralPath $classKey -ErrorAction SilentlyContinue)) {
  $props = Get-ItemProperty -LiteralPath $key.PSPath -ErrorAction SilentlyContinue
  $desc = [string]$props.DriverDesc
  $mem = $props.'HardwareInformation.qwMemorySize'
  if ($mem -is [byte[]]) {
    if ($mem.Length -ge 8) { $mem = [BitConverter]::ToInt64($mem, 0) } else { $mem = 0 }
  }
  if ($desc -and $mem) { $regVram[$desc] = [int64]$mem }
}

$skip = 'Basic Display|Remote Display|Virtual|Parsec|Mirage'
$gpus = @(Get-CimInstance Win32_VideoController | Where-Object { [string]$_.Name -notmatch $skip } | ForEach-Object {
  $name = [string]$_.Name
  $vram = [int64]$_.AdapterRAM
  if ($regVram.ContainsKey($name)) { $vram = $regVram[$name] }
  [ordered]@{ name = $name; driver = [string]$_.DriverVersion; vram = $vram }
})

# DriveType reads "Fixed" through the Storage module's type data, 3 without it.
$drives = @(Get-Volume | Where-Object { $_.DriveLetter -and @('Fixed', '3') -contains [string]$_.DriveType } | ForEach-Object {
  $media = 'Unknown'
  $bus = ''
  $model = ''
  $part = Get-Partition -DriveLetter $_.DriveLetter -ErrorAction SilentlyContinue | Select-Object -First 1
  if ($part) {
    $diskId = [string]$part.DiskNumber
    $disk = Get-PhysicalDisk | Where-Object { [string]$_.DeviceId -eq $diskId } | Select-Object -First 1
    if ($disk) {
      $media = [string]$disk.MediaType
      $bus = [string]$disk.BusType
      $model = [string]$disk.FriendlyName
    }
  }
  if ($media -eq 'Unspecified') { $media = 'Unknown' }
  [ordered]@{
    letter = [string]$_.DriveLetter + ':'
    media = $media
    bus = $bus
    model = $model
    label = [string]$_.FileSystemLabel
  }
})

$lastBoot = ''
if ($os.LastBootUpTime) { $lastBoot = $os.LastBootUpTime.ToString('o') }

[ordered]@{
  manufacturer = [string]$cs.Manufacturer
  model = [string]$cs.Model
  os = [string]$os.Caption
  build = [string]$os.BuildNumber
  cpu = ([string]$cpu.Name).Trim()
  cores = [int]$cpu.NumberOfCores
  threads = [int]$cpu.NumberOfLogicalProcessors
  ram = [int64]$cs.TotalPhysicalMemory
  ramSticks = $sticks
  ramSlots = $slots
  gpus = $gpus
  drives = $drives
  lastBoot = $lastBoot
} | ConvertTo-Json -Depth 5 -Compress
