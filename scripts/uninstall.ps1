# Starts the uninstaller that the app registered under the key named by
# TVK_KEY, hidden behind cmd.exe, and returns without waiting for it.
try {
  # -LiteralPath: with -Path, brackets and wildcards in a key name could
  # match another app's key and start its uninstaller.
  $key = Get-Item -LiteralPath ('Registry::' + $env:TVK_KEY) -ErrorAction Stop
  $u = [string]$key.GetValue('UninstallString')
  if (-not $u) {
    throw 'This app has no uninstaller registered. Remove it from Settings > Apps.'
  }
  # Windows Installer entries sometimes register the repair command (/I).
  if ($u -match 'msiexec') { $u = $u -replace '(?i)/I\s*\{', '/X{' }
  Start-Process -FilePath 'cmd.exe' -ArgumentList @('/c', ('"' + $u + '"')) -WindowStyle Hidden -ErrorAction Stop
  ConvertTo-Json -InputObject ([ordered]@{ ok = $true }) -Compress
} catch {
  ConvertTo-Json -InputObject ([ordered]@{ error = [string]$_.Exception.Message; ok = $false }) -Compress
}
