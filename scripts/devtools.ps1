# What a developer wants to see about the PC: the programs listening on TCP
# ports, Docker's containers, the WSL distributions and memory cap, and the
# two local model servers. It only reads. Every outside tool is bounded: the
# Docker job gets 8 seconds, each model server request 2 seconds.

# One element per (port, process): its distinct local addresses sorted and
# joined, the list sorted by port.
$listening = @()
try {
  $listening = @(Get-NetTCPConnection -State Listen -ErrorAction Stop)
} catch {
  $listening = @()
}
$byPort = @{ Expression = { [int]$_.Group[0].LocalPort } }
$portGroups = @($listening | Group-Object -Property @('LocalPort', 'OwningProcess') | Sort-Object -Property $byPort)
$ports = @(foreach ($g in $portGroups) {
  $first = $g.Group[0]
  $addresses = @($g.Group | ForEach-Object { [string]$_.LocalAddress } | Sort-Object -Unique)
  [ordered]@{
    port = [int]$first.LocalPort
    address = ($addresses -join ', ')
    pid = [int64]$first.OwningProcess
  }
})

function Read-JsonLine([string]$line) {
  if (-not $line.StartsWith('{')) { return $null }
  try {
    return ($line | ConvertFrom-Json -ErrorAction Stop)
  } catch {
    return $null
  }
}

# Docker runs in a background job, so an engine that hangs costs 8 seconds
# and no more; its statistics are asked only when the container list came.
$docker = $null
if (Get-Command docker -ErrorAction SilentlyContinue) {
  $job = Start-Job -ScriptBlock {
    $list = @(docker ps --all --format '{{json .}}' 2>$null)
    $code = $LASTEXITCODE
    $stats = @()
    if ($code -eq 0) { $stats = @(docker stats --no-stream --format '{{json .}}' 2>$null) }
    [pscustomobject]@{ code = $code; list = $list; stats = $stats }
  }
  $finished = Wait-Job -Job $job -Timeout 8
  if (-not $finished) {
    $docker = [ordered]@{ engine = 'not responding'; containers = @() }
  } else {
    $result = Receive-Job -Job $job
    if ($result -and [int]$result.code -eq 0) {
      $byName = @{}
      foreach ($line in @($result.stats)) {
        $s = Read-JsonLine ([string]$line)
        if ($s) { $byName[[string]$s.Name] = $s }
      }
      $containers = @(foreach ($line in @($result.list)) {
        $c = Read-JsonLine ([string]$line)
        if (-not $c) { continue }
        $name = [string]$c.Names
        $cpu = ''
        $mem = ''
        if ($byName.ContainsKey($name)) {
          $cpu = [string]$byName[$name].CPUPerc
          $mem = [string]$byName[$name].MemUsage
        }
        [ordered]@{
          id = [string]$c.ID
          name = $name
          image = [string]$c.Image
          state = [string]$c.State
          status = [string]$c.Status
          ports = [string]$c.Ports
          cpu = $cpu
          mem = $mem
        }
      })
      $docker = [ordered]@{ engine = 'running'; containers = $containers }
    } else {
      $docker = [ordered]@{ engine = 'stopped'; containers = @() }
    }
  }
  Remove-Job -Job $job -Force
}

# "wsl -l -v" writes UTF-16 unless WSL_UTF8 asks for UTF-8; NUL characters
# are removed either way. Its first line is the heading.
$wsl = $null
if (Get-Command wsl.exe -ErrorAction SilentlyContinue) {
  $env:WSL_UTF8 = '1'
  $raw = ''
  try {
    $raw = (@(& wsl.exe -l -v 2>$null) | ForEach-Object { [string]$_ }) -join "`n"
  } catch {
    $raw = ''
  }
  $raw = $raw.Replace([string][char]0, '')
  $lines = @($raw -split "`r?`n" | Select-Object -Skip 1)
  $distros = @(foreach ($line in $lines) {
    if (-not $line.Trim()) { continue }
    $isDefault = $line.StartsWith('*')
    $rest = $line
    if ($isDefault) { $rest = $line.Substring(1) }
    $parts = @($rest.Trim() -split '\s+')
    if ($parts.Count -lt 3) { continue }
    [ordered]@{
      default = $isDefault
      name = ($parts[0..($parts.Count - 3)] -join ' ')
      state = $parts[$parts.Count - 2]
      version = $parts[$parts.Count - 1]
    }
  })
  $configExists = $false
  $memoryLimit = $null
  if ($env:USERPROFILE) {
    $config = Join-Path $env:USERPROFILE '.wslconfig'
    if (Test-Path -LiteralPath $config -PathType Leaf) {
      $configExists = $true
      # A bare "memory=" sets nothing, as WSL itself reads it: a later line may.
      foreach ($line in @(Get-Content -LiteralPath $config)) {
        if ([string]$line -match '^\s*memory\s*=\s*(\S+)') {
          $memoryLimit = $Matches[1]
          break
        }
      }
    }
  }
  $wsl = [ordered]@{ distros = $distros; configExists = $configExists; memoryLimit = $memoryLimit }
}

# A GET to a model server on this PC, read as JSON; null when it does not
# answer with success within 2 seconds.
function Get-LocalJson([string]$url) {
  try {
    $reply = Invoke-WebRequest -Uri $url -TimeoutSec 2 -UseBasicParsing -ErrorAction Stop
    return ($reply.Content | ConvertFrom-Json -ErrorAction Stop)
  } catch {
    return $null
  }
}

$ollama = $null
$ollamaReply = Get-LocalJson 'http://127.0.0.1:11434/api/ps'
if ($ollamaReply) {
  $models = @(foreach ($m in @($ollamaReply.models)) {
    if ($null -eq $m) { continue }
    [ordered]@{
      name = [string]$m.name
      size = [int64]$m.size
      vram = [int64]$m.size_vram
      until = [string]$m.expires_at
    }
  })
  $ollama = [ordered]@{ running = $true; models = $models }
} elseif (Get-Process -Name 'ollama*' -ErrorAction SilentlyContinue) {
  $ollama = [ordered]@{ running = $true; models = @() }
}

$lmstudio = $null
$lmReply = Get-LocalJson 'http://127.0.0.1:1234/api/v0/models'
if ($lmReply) {
  $models = @(foreach ($m in @($lmReply.data)) {
    if ($null -eq $m -or [string]$m.state -ne 'loaded') { continue }
    [ordered]@{ name = [string]$m.id }
  })
  $lmstudio = [ordered]@{ running = $true; models = $models }
}

[ordered]@{
  ports = $ports
  docker = $docker
  wsl = $wsl
  ollama = $ollama
  lmstudio = $lmstudio
} | ConvertTo-Json -Depth 6 -Compress
