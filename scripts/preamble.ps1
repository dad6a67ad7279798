$ErrorActionPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = [Text.Encoding]::UTF8
# Windows PowerShell 5.1 writes arrays as {"value": [...], "Count": n} unless
# the type data of System.Array is removed first.
Remove-TypeData System.Array -ErrorAction SilentlyContinue

function Get-ExePath([string]$cmd) {
  if (-not $cmd) { return '' }
  $c = [Environment]::ExpandEnvironmentVariables($cmd.Trim())
  if ($c.StartsWith('"')) {
    $end = $c.IndexOf('"', 1)
    if ($end -lt 0) { return $c.Substring(1) }
    return $c.Substring(1, $end - 1)
  }
  $i = $c.ToLowerInvariant().IndexOf('.exe')
  if ($i -ge 0) { return $c.Substring(0, $i + 4) }
  $sp = $c.IndexOf(' ')
  if ($sp -ge 0) { return $c.Substring(0, $sp) }
  return $c
}

function Get-Company([string]$path) {
  if (-not $path) { return '' }
  try {
    return [string](Get-Item -LiteralPath $path -ErrorAction Stop).VersionInfo.CompanyName
  } catch {
    return ''
  }
}

function Get-FileNameSafe([string]$path) {
  if (-not $path) { return '' }
  try {
    return [IO.Path]::GetFileName($path.Trim([char[]]'" '))
  } catch {
    return ''
  }
}
