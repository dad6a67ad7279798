# Automatic services of other companies: those whose program lies outside
# Windows' own folders and Microsoft Defender.
$own = '\\windows\\(system32|syswow64|servicing|microsoft\.net|winsxs)\\|\\windows defender|microsoft\\windows defender'

$services = @(Get-CimInstance Win32_Service -Filter "StartMode='Auto'" | Where-Object {
  $path = [string]$_.PathName
  $path -and ($path -notmatch $own)
} | ForEach-Object {
  $service = $_
  $program = Get-ExePath ([string]$service.PathName)
  [ordered]@{
    name = [string]$service.Name
    display = [string]$service.DisplayName
    state = [string]$service.State
    path = [string]$service.PathName
    exe = Get-FileNameSafe $program
    company = Get-Company $program
    pid = [int64]$service.ProcessId
    description = [string]$service.Description
  }
})

ConvertTo-Json -InputObject $services -Depth 3 -Compress
