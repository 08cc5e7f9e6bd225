/* halyard: the instrument client library. One flat C interface to the measurement server:
 * every call takes the opaque session handle first (except the open calls, which hand it out,
 * and the release calls, which take only what they release). */
#ifndef HALYARD_HALYARD_H
#define HALYARD_HALYARD_H

#include "halyard/halyard_export.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results and the session handle ------------------------------------------------------ */

/* 0 success, 1 failure (reason through vna_get_last_error), 2 server busy (open calls only). */
typedef enum vna_error_t { VNA_OK = 0, VNA_ERROR = 1, VNA_SERVER_BUSY = 2 } vna_error_t;

typedef struct vna_device vna_device;

/* ---- Records ------------------------------------------------------------------------------ */

/* Zeroed by the open calls before anything else; version 2. */
typedef struct vna_device_limits
{
    uint32_t version;
    double min_frequency_hz;
    double max_frequency_hz;
    double min_ifbw_hz;
    double max_ifbw_hz;
    uint32_t max_points;
    double min_power_dbm;
    double max_power_dbm;
} vna_device_limits;

/* 256 bytes of NUL-padded text fields. */
typedef struct vna_device_info
{
    char model[64];
    char serial[64];
    char manufacturer[64];
    char firmware_revision[32];
    char hardware_revision[32];
} vna_device_info;

#define VNA_DEVICE_CAPABILITY_MAX_DWELL_KNOWN 0x1u

/* The caller sets size to sizeof(vna_device_capabilities) (at least 24). */
typedef struct vna_device_capabilities
{
    uint32_t size;
    uint32_t version;
    uint64_t flags;
    double max_dwell_time_s;
} vna_device_capabilities;

/* Bytes allocated by the library; give them back with vna_release_raw_buffer. */
typedef struct vna_raw_buffer
{
    void *data;
    uint64_t size;
} vna_raw_buffer;

/* S-parameter bits (masks are u8). */
#define VNA_SPARAM_S11 1u
#define VNA_SPARAM_S22 2u
#define VNA_SPARAM_S21 4u
#define VNA_SPARAM_S12 8u

/* ---- Session frame ------------------------------------------------------------------------ */

HALYARD_EXPORT vna_error_t vna_close(vna_device *device);
HALYARD_EXPORT const char *vna_get_last_error(vna_device *device);
HALYARD_EXPORT bool vna_is_session_open(vna_device *device);

/* ---- Opening a session, device information and limits --------------------------------------- */

HALYARD_EXPORT vna_error_t vna_open(vna_device **device, vna_device_limits *limits, vna_device_info *info,
                                    const char *host, uint16_t port);
HALYARD_EXPORT vna_error_t vna_open_selected(vna_device **device, vna_device_limits *limits,
                                             vna_device_info *info, const char *host, uint16_t port,
                                             const char *serial, const char *driver);
HALYARD_EXPORT vna_error_t vna_query_device_info(vna_device *device, vna_device_info *info);
HALYARD_EXPORT vna_error_t vna_get_device_capabilities(vna_device *device,
                                                       vna_device_capabilities *capabilities);
HALYARD_EXPORT bool vna_is_connected(vna_device *device);
/* timeout_ms 0 means 200 ms. */
HALYARD_EXPORT vna_error_t vna_reset(vna_device *device, uint32_t timeout_ms);

/* ---- Raw SCPI exchange and program messages ------------------------------------------------- */

HALYARD_EXPORT vna_error_t vna_exchange_raw_scpi(vna_device *device, const void *request, uint64_t length,
                                                 uint32_t expected_responses, uint32_t timeout_ms,
                                                 vna_raw_buffer *response);
HALYARD_EXPORT void vna_release_raw_buffer(vna_raw_buffer *buffer);
/* The reply text (query replies joined by LF) belongs to the session; it stays valid until the
 * next call that collects replies or vna_close. */
HALYARD_EXPORT vna_error_t vna_send_scpi_command(vna_device *device, const char *command,
                                                 const char **response);

/* ---- Sweep configuration and readback ------------------------------------------------------- */

/* ---- Acquisition control, reference clock, PLL and device status ----------------------------- */

/* ---- Trace data as text ----------------------------------------------------------------------- */

/* ---- VTF1 trace frames and display subscription ----------------------------------------------- */

/* ---- Calibration ------------------------------------------------------------------------------ */

/* ---- Factory calibration storage ---------------------------------------------------------------- */

/* ---- Firmware update and setup files ------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif
