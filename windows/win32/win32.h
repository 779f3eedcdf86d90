// The one door between our Windows code and the platform. On the MinGW-w64
// builds it is the platform's own headers: <windows.h> for programs and
// DLLs (with ZARN_WIN32_SETUP also SetupAPI and INetCfg), the DDK's <ntddk.h>
// for kernel drivers (ZARN_KERNEL_DRIVER). What builds natively too
// (windows/core) does not come through here.
#pragma once

#if defined(ZARN_KERNEL_DRIVER)
// The DDK's wdm.h defines two interlocked helpers that the compiler's
// intrinsics header defines too, which C++ refuses: the DDK's copies stay.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <stdint.h>
#include <ntddk.h>
#include <ntimage.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Installer-side interfaces (ZARNu and its stand-ins): SetupAPI and the
// network configuration COM interfaces.
#if defined(ZARN_WIN32_SETUP)
#include <objbase.h>
#include <setupapi.h>
#include <netcfgx.h>
#endif
#else
#error "the platform's door is for the Windows builds"
#endif
