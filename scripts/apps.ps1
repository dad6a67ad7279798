# The installed desktop apps of the three Uninstall keys: system parts,
# updates and child entries left out, each name and version listed once (the
# first root wins).
$roots = @(
  'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall',
  'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall',
  'HKCU:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
)
# Ordinal: two entries are the same app only when name and version match exactly.
$seen = New-Object 'System.Collections.Generic.HashSet[string]' ([StringComparer]::Ordinal)
$apps = New-Object System.Collections.ArrayList

function Get-Text($value) {
  if ($null -eq $value) { return '' }
  return [string]$value
}

foreach ($root in $roots) {
  $keys = $null
  try { $keys = @(Get-ChildItem -LiteralPath $root -ErrorAction Stop) } catch { continue }
  foreach ($key in $keys) {
    $p = $null
    try { $p = Get-ItemProperty -LiteralPath $key.PSPath -ErrorAction Stop } catch { continue }
    $name = Get-Text $p.DisplayName
    if (-not $name) { continue }
    if ((Get-Text $p.SystemComponent) -eq '1') { continue }
    if (Get-Text $p.ParentKeyName) { continue }
    if ((Get-Text $p.ReleaseType) -match 'Update|Hotfix') { continue }
    $version = Get-Text $p.DisplayVersion
    if (-not $seen.Add($name + '|' + $version)) { continue }
    $size = [int64]0
    try { if ($p.EstimatedSize) { $size = [int64]$p.EstimatedSize * 1024 } } catch { $size = [int64]0 }
    [void]$apps.Add([ordered]@{
      canUninstall = [bool](Get-Text $p.UninstallString)
      id = [string]$key.Name
      installed = Get-Text $p.InstallDate
      location = Get-Text $p.InstallLocation
      name = $name
      publisher = Get-Text $p.Publisher
      size = $size
      version = $version
    })
  }
}
ConvertTo-Json -InputObject ([object[]]$apps.ToArray()) -Compress -Depth 3
