# The program's source files, one list per module, lowest layer first (the
# module order is in README.md). A new file goes into its module's list; a
# file only one system builds goes into that module's _linux or _windows list.

set(trovik_base_sources
  src/base/json.cpp
  src/base/json_writer.cpp
  src/base/utf8.cpp)

set(trovik_platform_sources
  src/platform/launch.cpp
  src/platform/terminate.cpp)
set(trovik_platform_linux_sources
  src/platform/linux/args_linux.cpp
  src/platform/linux/base_linux.cpp
  src/platform/linux/child_linux.cpp
  src/platform/linux/counters_linux.cpp
  src/platform/linux/elevate_linux.cpp
  src/platform/linux/file_linux.cpp
  src/platform/linux/https_linux.cpp
  src/platform/linux/launch_linux.cpp
  src/platform/linux/mounts.cpp
  src/platform/linux/priority_linux.cpp
  src/platform/linux/proc_files.cpp
  src/platform/linux/process_info_linux.cpp
  src/platform/linux/process_linux.cpp
  src/platform/linux/registry_linux.cpp
  src/platform/linux/restart_linux.cpp
  src/platform/linux/terminate_linux.cpp
  src/platform/linux/thread_linux.cpp
  src/platform/linux/volumes_linux.cpp)
set(trovik_platform_windows_sources
  src/platform/windows/args_windows.cpp
  src/platform/windows/base_windows.cpp
  src/platform/windows/child_windows.cpp
  src/platform/windows/counters_windows.cpp
  src/platform/windows/elevate_windows.cpp
  src/platform/windows/file_windows.cpp
  src/platform/windows/https_windows.cpp
  src/platform/windows/launch_windows.cpp
  src/platform/windows/priority_windows.cpp
  src/platform/windows/process_info_windows.cpp
  src/platform/windows/process_windows.cpp
  src/platform/windows/registry_windows.cpp
  src/platform/windows/restart_windows.cpp
  src/platform/windows/terminate_windows.cpp
  src/platform/windows/thread_windows.cpp
  src/platform/windows/volumes_windows.cpp)

set(trovik_core_sources
  src/core/log.cpp
  src/core/runtime.cpp)

# ---- model modules ----
set(trovik_store_sources
  src/store/changes.cpp
  src/store/record_text.cpp
  src/store/registry.cpp
  src/store/settings.cpp
  src/store/state.cpp
  src/store/state_text.cpp)
set(trovik_logic_sources
  src/logic/app_group.cpp
  src/logic/classify.cpp
  src/logic/fold.cpp
  src/logic/monitor.cpp
  src/logic/monitor_counters.cpp
  src/logic/names.cpp
  src/logic/recent.cpp
  src/logic/system_info.cpp
  src/logic/upper_case.cpp)
set(trovik_history_sources
  src/history/export.cpp
  src/history/history.cpp
  src/history/monitor_loop.cpp
  src/history/view.cpp)
set(trovik_boost_sources
  src/boost/boost.cpp)
set(trovik_gpu_sources
  src/gpu/usage.cpp)
set(trovik_diag_sources
  src/diag/drives.cpp
  src/diag/finding.cpp
  src/diag/overview.cpp
  src/diag/system_findings.cpp)
set(trovik_storage_sources)
set(trovik_winps_sources
  src/winps/warm.cpp
  src/winps/winps.cpp)
set(trovik_updates_sources
  src/updates/minisign.cpp
  src/updates/release.cpp
  src/updates/semver.cpp
  src/updates/updater.cpp)
set(trovik_admin_sources
  src/admin/admin.cpp)

# ---- the shared state, the start-up steps and the commands ----
set(trovik_app_sources
  src/app_state.cpp
  src/launch_steps.cpp)
set(trovik_commands_sources
  src/commands/apps.cpp
  src/commands/bodies.cpp
  src/commands/dispatch.cpp
  src/commands/history.cpp
  src/commands/settings.cpp
  src/commands/startup_items.cpp
  src/commands/storage.cpp
  src/commands/support.cpp
  src/commands/table.cpp
  src/commands/updates.cpp)

# The shell's lists are in cmake/program.cmake, beside its system libraries.
