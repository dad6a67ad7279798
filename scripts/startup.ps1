# What starts at sign-in: the Run values of the registry and the files of the
# two Startup folders, each with whether its StartupApproved value lets it run.
$approvedPath = 'Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved'

# Turned on unless the item's value exists and bit 0 of its first byte is set
# (02 and 06 read as on, 03 and 07 as off).
function Test-Approved([string]$root, [string]$sub, [string]$name) {
  $key = Get-Item -LiteralPath ($root + '\' + $approvedPath + '\' + $sub) -ErrorAction SilentlyContinue
  if (-not $key) { return $true }
  $bytes = $key.GetValue($name)
  if (-not ($bytes -is [byte[]]) -or $bytes.Length -eq 0) { return $true }
  return (($bytes[0] -band 1) -eq 0)
}

$items = New-Object System.Collections.ArrayList

$runKeys = @(
  @{ scope = 'user'; key = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run'; root = 'HKCU:'; sub = 'Run' },
  @{ scope = 'machine'; key = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Run'; root = 'HKLM:'; sub = 'Run' },
  @{ scope = 'machine'; key = 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run'; root = 'HKLM:'; sub = 'Run32' }
)
foreach ($source in $runKeys) {
  $key = Get-Item -LiteralPath $source.key -ErrorAction SilentlyContinue
  if (-not $key) { continue }
  foreach ($name in @($key.GetValueNames())) {
    if (-not $name) { continue }
    $command = [string]$key.GetValue($name)
    $program = Get-ExePath $command
    [void]$items.Add([ordered]@{
      id = $source.key + '|' + $name
      name = [string]$name
      command = $command
      exe = Get-FileNameSafe $program
      company = Get-Company $program
      scope = $source.scope
      kind = 'registry'
      root = $source.root
      sub = $source.sub
      valueName = [string]$name
      enabled = Test-Approved $source.root $source.sub $name
    })
  }
}

$shell = $null
try { $shell = New-Object -ComObject WScript.Shell } catch { $shell = $null }

$folders = @(
  @{ scope = 'user'; path = [Environment]::GetFolderPath('Startup'); root = 'HKCU:' },
  @{ scope = 'machine'; path = [Environment]::GetFolderPath('CommonStartup'); root = 'HKLM:' }
)
foreach ($folder in $folders) {
  if (-not $folder.path) { continue }
  if (-not (Test-Path -LiteralPath $folder.path -PathType Container)) { continue }
  foreach ($file in @(Get-ChildItem -LiteralPath $folder.path -File -Force -ErrorAction SilentlyContinue)) {
    if ($file.Name -ieq 'desktop.ini') { continue }
    $target = $file.FullName
    if ($shell -and $file.Extension -ieq '.lnk') {
      try {
        $link = $shell.CreateShortcut($file.FullName)
        if ($link.TargetPath) { $target = [string]$link.TargetPath }
      } catch {
        $target = $file.FullName
      }
    }
    [void]$items.Add([ordered]@{
      id = $folder.path + '|' + $file.Name
      name = [IO.Path]::GetFileNameWithoutExtension($file.Name)
      command = $target
      exe = Get-FileNameSafe $target
      company = Get-Company $target
      scope = $folder.scope
      kind = 'folder'
      root = $folder.root
      sub = 'StartupFolder'
      valueName = $file.Name
      enabled = Test-Approved $folder.root 'StartupFolder' $file.Name
    })
  }
}

ConvertTo-Json -InputObject $items.ToArray() -Depth 3 -Compress
