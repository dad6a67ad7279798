# Scheduled tasks that are not turned off, outside Windows' own "\Microsoft\"
# folder.
$tasks = @(Get-ScheduledTask | Where-Object {
  ([string]$_.State -ne 'Disabled') -and -not ([string]$_.TaskPath).StartsWith('\Microsoft\', [StringComparison]::OrdinalIgnoreCase)
} | ForEach-Object {
  $task = $_
  $triggers = @($task.Triggers | Where-Object { $_ } | ForEach-Object {
    $kind = [string]$_.CimClass.CimClassName
    if ($kind.StartsWith('MSFT_Task')) { $kind = $kind.Substring(9) }
    if ($kind.EndsWith('Trigger')) { $kind = $kind.Substring(0, $kind.Length - 7) }
    $kind
  }) -join ', '
  $actions = @($task.Actions | Where-Object { $_.Execute } | ForEach-Object {
    ([string]$_.Execute + ' ' + [string]$_.Arguments).Trim()
  }) -join '; '
  [ordered]@{
    name = [string]$task.TaskName
    path = [string]$task.TaskPath
    state = [string]$task.State
    author = [string]$task.Author
    triggers = $triggers
    action = $actions
  }
})

ConvertTo-Json -InputObject $tasks -Depth 3 -Compress
