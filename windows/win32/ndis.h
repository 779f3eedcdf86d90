// The NDIS subset, as published: the request record, status values, object
// identifiers and the global statistics control that our code uses.
#pragma once

#include <stdint.h>

typedef uint32_t NDIS_STATUS;
typedef uint32_t NDIS_OID;

constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0x00000000u;
constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103u;
constexpr NDIS_STATUS NDIS_STATUS_FAILURE = 0xC0000001u;
constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = 0xC00000BBu;
constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = 0xC0010014u;
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = 0xC0010016u;
constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = 0xC0010017u;
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_OPEN = 0xC0010012u;

typedef enum _NDIS_REQUEST_TYPE {
  NdisRequestQueryInformation = 0,
  NdisRequestSetInformation = 1,
} NDIS_REQUEST_TYPE;

// General object identifiers.
constexpr NDIS_OID OID_GEN_VENDOR_ID = 0x0001010C;

// 802.3 object identifiers.
constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;

// The system's control for a miniport's statistics (device type FILE_DEVICE_PHYSICAL_NETCARD).
constexpr uint32_t IOCTL_NDIS_QUERY_GLOBAL_STATS = 0x00170002;
