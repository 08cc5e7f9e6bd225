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

/* Storage of the caller's for vna_exchange_raw_scpi_into. reserve returns room for at least size
 * bytes that begins with the bytes handed to it so far (as realloc keeps them), or NULL when it
 * has none; the reply is read straight into it. */
typedef struct vna_raw_sink
{
    void *context;
    void *(*reserve)(void *context, uint64_t size);
} vna_raw_sink;

/* S-parameter bits (masks are u8). */
#define VNA_SPARAM_S11 1u
#define VNA_SPARAM_S22 2u
#define VNA_SPARAM_S21 4u
#define VNA_SPARAM_S12 8u

/* ---- Session frame ------------------------------------------------------------------------ */

HALYARD_EXPORT vna_error_t vna_close(vna_device *device);
HALYARD_EXPORT const char *vna_get_last_error(vna_device *device);
HALYARD_EXPORT bool vna_is_session_open(vna_device *device);

/* The library's few diagnostic lines (the kit's standards read while a calibration starts, a
 * calibration measurement the server refused) go to handler, one line without its line feed, on
 * the thread of the call that writes them; with no handler (the default) to the standard output.
 * NULL puts the standard output back. */
typedef void (*vna_diagnostic_handler)(const char *line, void *user);
HALYARD_EXPORT void vna_set_diagnostic_handler(vna_diagnostic_handler handler, void *user);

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
/* vna_exchange_raw_scpi into the caller's storage: on success the reply is the first *size bytes
 * of what sink->reserve last returned. */
HALYARD_EXPORT vna_error_t vna_exchange_raw_scpi_into(vna_device *device, const void *request,
                                                      uint64_t length, uint32_t expected_responses,
                                                      uint32_t timeout_ms, const vna_raw_sink *sink,
                                                      uint64_t *size);
/* The reply text (query replies joined by LF) belongs to the session; it stays valid until the
 * next call that collects replies or vna_close. */
HALYARD_EXPORT vna_error_t vna_send_scpi_command(vna_device *device, const char *command,
                                                 const char **response);

/* ---- Sweep configuration and readback ------------------------------------------------------- */

/* Sweep mode numbers of vna_get_sweepmode. */
#define VNA_SWEEPMODE_FREQUENCY 0
#define VNA_SWEEPMODE_POWER 1
#define VNA_SWEEPMODE_NONE 2

/* Frequencies and IF bandwidth in Hz, levels in dBm, dwell in s (negative dwell goes out as 0).
 * sweep_type 1 is logarithmic, anything else linear; averages 0 leaves the server's averaging
 * as it is; trace_mask is a set of VNA_SPARAM_ bits (set = acquire, clear = pause). */
HALYARD_EXPORT vna_error_t vna_configure_freqscan(vna_device *device, double start_hz, double stop_hz,
                                                  uint32_t points, int32_t sweep_type, double level_dbm,
                                                  double ifbw_hz, double dwell_s, uint32_t averages,
                                                  uint8_t trace_mask);
HALYARD_EXPORT vna_error_t vna_configure_powerscan(vna_device *device, double cw_frequency_hz,
                                                   double start_dbm, double stop_dbm, uint32_t points,
                                                   double ifbw_hz, double dwell_s, uint32_t averages,
                                                   uint8_t trace_mask);
/* Every output may be null; nothing is written unless every reply was read. */
HALYARD_EXPORT vna_error_t vna_query_freqscan(vna_device *device, double *start_hz, double *stop_hz,
                                              uint32_t *points, uint32_t *sweep_type, double *level_dbm,
                                              double *ifbw_hz, double *dwell_s, uint32_t *averages,
                                              uint8_t *trace_mask);
HALYARD_EXPORT vna_error_t vna_query_powerscan(vna_device *device, double *cw_frequency_hz, double *start_dbm,
                                               double *stop_dbm, uint32_t *points, double *ifbw_hz,
                                               double *dwell_s, uint32_t *averages, uint8_t *trace_mask);
/* A VNA_SWEEPMODE_ value; VNA_SWEEPMODE_NONE also for an unknown handle or a failed query. */
HALYARD_EXPORT int vna_get_sweepmode(vna_device *device);
HALYARD_EXPORT vna_error_t vna_query_sweep_time(vna_device *device, double *seconds);

/* ---- Acquisition control, reference clock, PLL and device status ----------------------------- */

/* input_mode: 0 internal, 1 external, 2 automatic (a readback gives the source in use, 0 or 1).
 * output_mhz: 0 (off), 10 or 100. */
typedef struct vna_reference_config
{
    uint32_t input_mode;
    int32_t output_mhz;
} vna_reference_config;

/* One record for the fault status, the telemetry and both together. temperature[2] is filled
 * whenever any temperature is known. */
typedef struct vna_device_status
{
    uint8_t pll_unlocked;
    uint8_t adc_overload;
    uint8_t source_unleveled;
    uint8_t temperatures_valid;
    int32_t temperature[3];
    uint8_t supply_valid;
    double supply[2];
} vna_device_status;

HALYARD_EXPORT vna_error_t vna_start(vna_device *device);
HALYARD_EXPORT vna_error_t vna_stop(vna_device *device);
HALYARD_EXPORT vna_error_t vna_get_singlesweep(vna_device *device, bool *single);
HALYARD_EXPORT vna_error_t vna_set_singlesweep(vna_device *device, bool single);
HALYARD_EXPORT vna_error_t vna_get_pll_settling_delay_us(vna_device *device, uint32_t *microseconds);
/* 10 to 255 microseconds. */
HALYARD_EXPORT vna_error_t vna_set_pll_settling_delay_us(vna_device *device, uint32_t microseconds);
HALYARD_EXPORT vna_error_t vna_get_reference_config(vna_device *device, vna_reference_config *config);
/* Sets input and output, then reads back until the instrument shows them (about 3 s at most). */
HALYARD_EXPORT vna_error_t vna_set_reference_config(vna_device *device, const vna_reference_config *config);
HALYARD_EXPORT vna_error_t vna_query_device_fault_status(vna_device *device, vna_device_status *status);
/* Always succeeds on an open session; unreadable parts keep their valid flag clear. */
HALYARD_EXPORT vna_error_t vna_query_device_telemetry(vna_device *device, vna_device_status *status);
HALYARD_EXPORT vna_error_t vna_query_device_status(vna_device *device, vna_device_status *status);

/* ---- Trace data as text ----------------------------------------------------------------------- */

/* trace is one VNA_SPARAM_ bit. The arrays belong to the session and stay valid until the next
 * text trace read on it or vna_close. position (optional) receives the sweep's current stimulus
 * position (Hz, or s for a zero-span sweep; dBm for power sweeps). */
HALYARD_EXPORT vna_error_t vna_get_freq_data(vna_device *device, uint32_t trace, const double **x,
                                             const float **real, const float **imaginary, uint32_t *count,
                                             double *position);
/* As vna_get_freq_data, for callers that know the sweep is a frequency sweep. */
HALYARD_EXPORT vna_error_t vna_get_freq_data_in_known_mode(vna_device *device, uint32_t trace,
                                                           const double **x, const float **real,
                                                           const float **imaginary, uint32_t *count,
                                                           double *position);
HALYARD_EXPORT vna_error_t vna_get_pow_data(vna_device *device, uint32_t trace, const float **x,
                                            const float **real, const float **imaginary, uint32_t *count,
                                            double *position);

/* ---- VTF1 trace frames and display subscription ----------------------------------------------- */

/* Bits of vna_trace_frame.flags. */
#define VNA_FRAME_COMPLETE 0x001u
#define VNA_FRAME_TERMINAL 0x002u
#define VNA_FRAME_ATOMIC 0x004u
#define VNA_FRAME_RUNNING 0x100u
#define VNA_FRAME_UNLOCKED 0x200u
#define VNA_FRAME_OVERLOAD 0x400u
#define VNA_FRAME_UNLEVELED 0x800u

/* One decoded frame. The arrays belong to the library: give them back with
 * vna_release_trace_frame. Slots are S11, S21, S12, S22; a slot not in trace_mask is null. */
typedef struct vna_trace_frame
{
    uint32_t flags;
    uint8_t data_stage;
    uint8_t sweep_type;
    uint8_t server_identity[16];
    uint64_t device_session;
    uint64_t config_generation;
    uint64_t processing_generation;
    uint64_t control_generation;
    uint64_t physical_sweep;
    uint64_t sequence;
    uint32_t point_count;
    uint32_t trace_mask;
    uint32_t average_target;
    uint32_t average_level;
    double start;
    double stop;
    double if_bandwidth;
    double position;
    double *x;
    float *real[4];
    float *imag[4];
} vna_trace_frame;

typedef struct vna_trace_display_subscription
{
    uint64_t subscription_id;
    uint16_t port;
    char token[70];
} vna_trace_display_subscription;

/* Clears the record, then fills it; release the arrays of an earlier frame first. */
HALYARD_EXPORT vna_error_t vna_query_trace_frame(vna_device *device, vna_trace_frame *frame);
/* Harmless on a null, cleared or already released record. */
HALYARD_EXPORT void vna_release_trace_frame(vna_trace_frame *frame);
HALYARD_EXPORT vna_error_t vna_supports_trace_frame(vna_device *device, bool *supported);
HALYARD_EXPORT vna_error_t vna_supports_segmented_power_progressive(vna_device *device, bool *supported);
HALYARD_EXPORT vna_error_t
vna_create_trace_display_subscription(vna_device *device, vna_trace_display_subscription *subscription);

/* ---- Calibration ------------------------------------------------------------------------------ */

/* Calibration types; the names travel to the server ("OSL_1" ... "TRL_12", "None"). */
typedef enum vna_calibration_t {
    VNA_CALIBRATION_OSL_1 = 0,
    VNA_CALIBRATION_OSL_2 = 1,
    VNA_CALIBRATION_OSL_12 = 2,
    VNA_CALIBRATION_SOLT_1 = 3,
    VNA_CALIBRATION_SOLT_2 = 4,
    VNA_CALIBRATION_SOLT_12 = 5,
    VNA_CALIBRATION_THROUGH_NORMALIZATION_12 = 6,
    VNA_CALIBRATION_TRL_12 = 7,
    VNA_CALIBRATION_NONE = 8
} vna_calibration_t;

/* What the user connects in a step. */
typedef enum vna_calibration_standard_t {
    VNA_STANDARD_OPEN = 0,
    VNA_STANDARD_SHORT = 1,
    VNA_STANDARD_LOAD = 2,
    VNA_STANDARD_REFLECT = 3,
    VNA_STANDARD_THROUGH = 4,
    VNA_STANDARD_LINE = 5,
    VNA_STANDARD_ISOLATION = 6
} vna_calibration_standard_t;

/* The kind of server measurement a step feeds. */
typedef enum vna_calibration_measurement_type_t {
    VNA_MEASUREMENT_OPEN = 0,
    VNA_MEASUREMENT_SHORT = 1,
    VNA_MEASUREMENT_LOAD = 2,
    VNA_MEASUREMENT_SLIDING_LOAD = 3,
    VNA_MEASUREMENT_REFLECT = 4,
    VNA_MEASUREMENT_THROUGH = 5,
    VNA_MEASUREMENT_ISOLATION = 6,
    VNA_MEASUREMENT_LINE = 7
} vna_calibration_measurement_type_t;

typedef enum vna_calibration_phase_t {
    VNA_CALIBRATION_PHASE_IDLE = 0,
    VNA_CALIBRATION_PHASE_MEASURING = 1,
    VNA_CALIBRATION_PHASE_WAITING_NEXT = 2,
    VNA_CALIBRATION_PHASE_READY = 3,
    VNA_CALIBRATION_PHASE_ACTIVE = 4,
    VNA_CALIBRATION_PHASE_ERROR = 5
} vna_calibration_phase_t;

/* One step of a calibration. index is the local step number (0 to 12) that the measurement calls
 * take; ports are ascending, unused entries 0; the prompt belongs to the session. */
typedef struct vna_calibration_step
{
    uint32_t index;
    uint32_t standard;
    uint8_t ports[4];
    const char *prompt;
    uint32_t measurement_type;
} vna_calibration_step;

/* The server's state word of a calibration measurement operation (-1 when unknown). */
typedef enum vna_calibration_measurement_state_t {
    VNA_MEASUREMENT_STATE_IDLE = 0,
    VNA_MEASUREMENT_STATE_PENDING = 1,
    VNA_MEASUREMENT_STATE_MEASURING = 2,
    VNA_MEASUREMENT_STATE_COMPLETED = 3,
    VNA_MEASUREMENT_STATE_ABORTED = 4
} vna_calibration_measurement_state_t;

typedef struct vna_calibration_measurement_status
{
    bool valid;
    int32_t state;     /* a vna_calibration_measurement_state_t, -1 when not valid */
    int32_t progress;  /* percent, -1 when none */
    int64_t operation; /* the number vna_abort_calibration_measurement takes */
} vna_calibration_measurement_status;

typedef struct vna_calibration_status
{
    uint32_t current_step;
    uint32_t step_count;
    uint32_t phase; /* vna_calibration_phase_t */
    vna_calibration_t active_type;
    uint32_t measured_steps; /* bit n: local step n measured */
} vna_calibration_status;

/* Builds the server's measurement plan and hands out the steps to perform. The array belongs to
 * the session and stays valid until the next initiate, vna_reset_calibration or vna_close.
 * reflect_standard (TRL_12 only): 0 Open, 1 Short. unknown_through (may be null): non-zero asks
 * for the kit's unknown-through standard in SOLT and through-normalisation calibrations. */
HALYARD_EXPORT vna_error_t vna_initiate_calibration_ex(vna_device *device, uint32_t type,
                                                       uint32_t reflect_standard,
                                                       const uint32_t *unknown_through,
                                                       const vna_calibration_step **steps, uint32_t *count);
HALYARD_EXPORT vna_error_t vna_initiate_calibration(vna_device *device, uint32_t type,
                                                    uint32_t reflect_standard,
                                                    const vna_calibration_step **steps, uint32_t *count);

/* A local step number, or (when it is not a mapped step) a server measurement index. */
HALYARD_EXPORT vna_error_t vna_start_measurement_step(vna_device *device, uint32_t step);
/* Server measurement indexes, started in one command. */
HALYARD_EXPORT vna_error_t vna_start_calibration_measurements(vna_device *device, const uint32_t *indexes,
                                                              uint32_t count);
HALYARD_EXPORT vna_error_t vna_get_calibration_measurement_status(vna_device *device,
                                                                  vna_calibration_measurement_status *status);
/* The server's JSON snapshot of a local step's measurement (0xFFFFFFFF: without an index).
 * Give the buffer back with vna_release_raw_buffer. */
HALYARD_EXPORT vna_error_t vna_get_calibration_measurement_data(vna_device *device, uint32_t step,
                                                                vna_raw_buffer *data);
HALYARD_EXPORT vna_error_t vna_abort_calibration_measurement(vna_device *device, uint64_t operation);

HALYARD_EXPORT vna_error_t vna_activate_calibration(vna_device *device, vna_calibration_t type);
HALYARD_EXPORT vna_error_t vna_get_calibration_status(vna_device *device, vna_calibration_status *status);
HALYARD_EXPORT vna_error_t vna_reset_calibration(vna_device *device);
/* Paths name files on the server's machine; a path with a double quote or a control character is
 * refused before anything is sent. */
HALYARD_EXPORT vna_error_t vna_save_calibration(vna_device *device, const char *path);
/* type (may be null) receives the calibration now active. */
HALYARD_EXPORT vna_error_t vna_load_calibration(vna_device *device, const char *path,
                                                vna_calibration_t *type);
HALYARD_EXPORT vna_error_t vna_load_calikit(vna_device *device, const char *path);
/* The loaded kit's file name, NUL-terminated and cut to fit. */
HALYARD_EXPORT vna_error_t vna_query_calkit_filename(vna_device *device, char *buffer, uint32_t size);

/* ---- Factory calibration storage ---------------------------------------------------------------- */

typedef enum vna_factory_cal_status_t {
    VNA_FACTORY_CAL_OK = 0,
    VNA_FACTORY_CAL_UNSUPPORTED = 1,
    VNA_FACTORY_CAL_NOT_FOUND = 2,
    VNA_FACTORY_CAL_BUSY = 3,
    VNA_FACTORY_CAL_INVALID_METADATA = 4,
    VNA_FACTORY_CAL_INVALID_UID = 5,
    VNA_FACTORY_CAL_INVALID_OFFSET = 6,
    VNA_FACTORY_CAL_CRC_MISMATCH = 7,
    VNA_FACTORY_CAL_NO_SPACE = 8,
    VNA_FACTORY_CAL_READ_FAILED = 9,
    VNA_FACTORY_CAL_WRITE_FAILED = 10,
    VNA_FACTORY_CAL_COMMIT_FAILED = 11,
    VNA_FACTORY_CAL_TIMEOUT = 12,
    VNA_FACTORY_CAL_CONNECTION_CHANGED = 13
} vna_factory_cal_status_t;

#define VNA_FACTORY_CAL_PROTOCOL_VERSION 1u
#define VNA_FACTORY_CAL_COMPRESSION_QT_ZLIB_V1 1u
#define VNA_FACTORY_CAL_MAX_IMAGE_LENGTH 16777216u
#define VNA_FACTORY_CAL_MAX_CHUNK_LENGTH 48000u

/* Input of vna_factory_cal_begin_write; size is sizeof the record (at least 104). */
typedef struct vna_factory_cal_metadata
{
    uint32_t size;
    uint32_t protocol_version;
    uint8_t present;
    char device_uid[64]; /* UTF-8, NUL-terminated */
    uint32_t compression;
    uint64_t original_length;
    uint64_t stored_length;
    uint32_t stored_crc32;
} vna_factory_cal_metadata;

/* The stored package's metadata; present 0 when nothing is stored. */
typedef vna_factory_cal_metadata vna_factory_cal_info;

typedef struct vna_factory_cal_capabilities
{
    uint32_t size;
    uint32_t protocol_version;
    uint8_t supported;
    uint64_t max_stored_length;
    uint32_t max_chunk_length; /* at most 48000 */
} vna_factory_cal_capabilities;

/* Result 0 means the exchange worked and the reply was understood; the storage outcome is the
 * status. */
HALYARD_EXPORT vna_error_t vna_factory_cal_query_capabilities(vna_device *device,
                                                              vna_factory_cal_capabilities *capabilities);
HALYARD_EXPORT vna_error_t vna_factory_cal_query_info(vna_device *device, vna_factory_cal_info *info,
                                                      vna_factory_cal_status_t *status);
HALYARD_EXPORT vna_error_t vna_factory_cal_begin_write(vna_device *device,
                                                       const vna_factory_cal_metadata *metadata,
                                                       vna_factory_cal_status_t *status);
/* length 1 to 48000; next_offset receives the offset the server expects next. */
HALYARD_EXPORT vna_error_t vna_factory_cal_write_chunk(vna_device *device, uint64_t offset, const char *data,
                                                       uint64_t length, uint32_t crc32, uint64_t *next_offset,
                                                       vna_factory_cal_status_t *status);
HALYARD_EXPORT vna_error_t vna_factory_cal_commit_write(vna_device *device, uint32_t crc32,
                                                        vna_factory_cal_status_t *status);
HALYARD_EXPORT vna_error_t vna_factory_cal_abort_write(vna_device *device, vna_factory_cal_status_t *status);
/* length 1 to 48000; give the buffer back with vna_release_raw_buffer. */
HALYARD_EXPORT vna_error_t vna_factory_cal_read_chunk(vna_device *device, uint64_t offset, uint32_t length,
                                                      vna_raw_buffer *data, vna_factory_cal_status_t *status);

/* ---- Firmware update and setup files ------------------------------------------------------------ */

/* Called with 0 to 100 on the updating thread while the session is locked. */
typedef void (*vna_progress_callback)(int percent, void *user);

HALYARD_EXPORT vna_error_t vna_query_firmware_update_capability(vna_device *device, bool *supported);
/* path names the image on the server's machine; timeout_ms 0 means 120000. */
HALYARD_EXPORT vna_error_t vna_update_firmware(vna_device *device, const char *path, uint32_t timeout_ms);
HALYARD_EXPORT vna_error_t vna_update_firmware_with_progress(vna_device *device, const char *path,
                                                             uint32_t timeout_ms,
                                                             vna_progress_callback callback, void *user);
HALYARD_EXPORT vna_error_t vna_save_setup(vna_device *device, const char *path);
HALYARD_EXPORT vna_error_t vna_load_setup(vna_device *device, const char *path);

#ifdef __cplusplus
}
#endif

#endif
