/* libNurv: a QCELP 13K speech decoder loaded at run time. Its "Init" export makes a decoder
 * object; the object's first word points to its table of operations, its second to the table
 * of its base (reference counting). Packets are the rate byte and the frame behind it; every
 * packet gives 160 samples of 8000 Hz mono 16-bit PCM. */
#ifndef NURV_H
#define NURV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NurvId {
    uint8_t bytes[16];
} NurvId;

typedef struct NurvDecoder NurvDecoder;

typedef struct NurvDecoderOps {
    /* 0: select the interface `id` */
    long (*Open)(NurvDecoder* self, const NurvId* id, long reserved);
    /* 1: the coded format (three ids at 0, 16, 32) and the PCM format (two ids at 0 and 16,
     * the rate as a 32-bit value at 60, the sample size at 64) */
    long (*SetFormats)(NurvDecoder* self, const uint8_t* coded, const uint8_t* pcm);
    long (*Reserved2)(NurvDecoder* self);
    /* 3: start a stream */
    long (*Start)(NurvDecoder* self);
    long (*Reserved4)(NurvDecoder* self);
    long (*Reserved5)(NurvDecoder* self);
    /* 6: decode the whole packets of `bytes` input bytes that fit in `room` samples; returns
     * the samples written, *consumed the input bytes of the packets taken */
    long (*Decode)(NurvDecoder* self, int16_t* out, const uint8_t* in, long bytes, long room,
                   long* consumed);
} NurvDecoderOps;

typedef struct NurvBaseOps {
    long (*AddRef)(NurvDecoder* self);
    long (*Release)(NurvDecoder* self);
} NurvBaseOps;

struct NurvDecoder {
    const NurvDecoderOps* ops;
    const NurvBaseOps* base;
};

/* The identifiers a host hands in. */
#define NURV_ID(last)                                                                              \
    {                                                                                              \
        { 0x4e, 0x75, 0x72, 0x76, 0x51, 0x43, 0x45, 0x4c, 0x50, 0x31, 0x33, 0x4b, 0, 0, 0, last }  \
    }
static const NurvId kNurvIdLibrary = NURV_ID(1);
static const NurvId kNurvIdDecoder = NURV_ID(2);
static const NurvId kNurvIdQcelp = NURV_ID(3);
static const NurvId kNurvIdPcm = NURV_ID(4);

enum { kNurvSamplesPerPacket = 160, kNurvCodedRecordBytes = 48, kNurvPcmRecordBytes = 68 };

/* "Init": a new decoder for the library id and the decoder id, or null. */
typedef NurvDecoder* (*NurvInitFunction)(const NurvId* library, const NurvId* decoder);
#ifndef NURV_EXPORT
#define NURV_EXPORT
#endif
NURV_EXPORT NurvDecoder* Init(const NurvId* library, const NurvId* decoder);

#ifdef __cplusplus
}
#endif

#endif
