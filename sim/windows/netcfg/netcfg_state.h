// Where the stand-in network configuration server keeps the machine's
// network components, and how tests lay them out and read what happened.
// Everything lives under HKEY_LOCAL_MACHINE so that every process sees it:
//   <kNetCfgKey>\Components\<INF id>   value "Class": the class GUID text
//   <kNetCfgKey>  "Log"                every call, one line each ("\n" ended)
//                 "DeInstallStatus"    DWORD: HRESULT answered by DeInstall (absent: S_OK)
//                 "LockHolder"         the description of the write lock's holder
// The write lock itself is the named mutex kNetCfgLockName.
#pragma once

constexpr char kNetCfgKey[] = "SOFTWARE\\ZarnSim\\NetCfg";
constexpr char kNetCfgComponentsKey[] = "SOFTWARE\\ZarnSim\\NetCfg\\Components";
constexpr char kNetCfgLockName[] = "ZarnSimNetCfgWriteLock";
constexpr char kNetCfgServerFile[] = "zarnsim_netcfg.dll";

constexpr char kClassNet[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char kClassNetTrans[] = "{4D36E975-E325-11CE-BFC1-08002BE10318}";
