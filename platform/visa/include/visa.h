/* VISA stand-in: raw TCP socket sessions ("TCPIP::host::port::SOCKET") over POSIX sockets.
 * Only the calls, attributes and status codes halyard uses are provided. */
#ifndef LUMETRA_VISA_H
#define LUMETRA_VISA_H

#include <stdint.h>

#if defined(LUMETRA_VISA_BUILDING)
#define VISA_API __attribute__((visibility("default")))
#else
#define VISA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint16_t ViUInt16;
typedef uint8_t ViUInt8;
typedef char ViChar;
typedef ViUInt8 *ViBuf;
typedef const ViUInt8 *ViConstBuf;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef uint64_t ViAttrState;
typedef ViUInt32 ViAccessMode;
typedef const ViChar *ViConstRsrc;
typedef ViChar *ViString;
typedef ViUInt16 ViBoolean;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#define VI_NO_LOCK 0
#define VI_TMO_IMMEDIATE 0u
#define VI_TMO_INFINITE 0xFFFFFFFFu
#define VI_FIND_BUFLEN 256

/* Completion codes (non-negative). */
#define VI_SUCCESS ((ViStatus)0)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)

/* Error codes (negative). */
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000E)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001D)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001E)
#define VI_ERROR_INV_MASK ((ViStatus)0xBFFF0037)
#define VI_ERROR_IO ((ViStatus)0xBFFF003E)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009E)

/* Attributes. */
#define VI_ATTR_TERMCHAR ((ViAttr)0x3FFF0018)
#define VI_ATTR_TMO_VALUE ((ViAttr)0x3FFF001A)
#define VI_ATTR_RD_BUF_SIZE ((ViAttr)0x3FFF002B)
#define VI_ATTR_TERMCHAR_EN ((ViAttr)0x3FFF0038)
#define VI_ATTR_TCPIP_NODELAY ((ViAttr)0x3FFF019A)
#define VI_ATTR_TCPIP_KEEPALIVE ((ViAttr)0x3FFF019B)

/* viFlush masks. */
#define VI_READ_BUF 1
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF 2

VISA_API ViStatus viOpenDefaultRM(ViSession *rm);
VISA_API ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout,
                         ViSession *session);
VISA_API ViStatus viClose(ViObject object);
VISA_API ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value);
VISA_API ViStatus viGetAttribute(ViObject object, ViAttr attribute, void *value);
VISA_API ViStatus viWrite(ViSession session, ViConstBuf buffer, ViUInt32 count, ViUInt32 *written);
VISA_API ViStatus viRead(ViSession session, ViBuf buffer, ViUInt32 count, ViUInt32 *returned);
VISA_API ViStatus viFlush(ViSession session, ViUInt16 mask);
VISA_API ViStatus viStatusDesc(ViObject object, ViStatus status, ViChar description[256]);

/* Loader: chooses the default VISA library. Counted, so a test can see that every reference
 * taken is given back. */
#define RSVI_ALL_LIBRARIES 0
VISA_API ViBoolean RsViSetDefaultLibrary(ViUInt16 library);
VISA_API void RsViUnloadVisaLibrary(void);
/* Number of loader references currently held (test hook). */
VISA_API ViInt32 RsViLoaderReferenceCount(void);

#ifdef __cplusplus
}
#endif

#endif
