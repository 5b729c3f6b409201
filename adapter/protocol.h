/* The serial protocol between the trainer panel and its USB adapter (an ATmega328P on an Arduino
 * Nano or Uno wired to a DB-25 plug). Plain C, shared by the firmware (avr-gcc) and the host
 * (C++); it includes nothing but <stdint.h>.
 *
 * The line runs at 1,000,000 baud, 8 data bits, no parity, 1 stop bit (exact at 16 MHz with
 * U2X0 and UBRR0 = 1).
 *
 * Host to adapter: commands of two bytes each, a command byte and its argument. The adapter
 * carries out each one in its receive interrupt, in the order received, the moment its second
 * byte arrives:
 *   'D' value   write the data register (the latch; on the pins while they are outputs)
 *   'C' value   write the control register: bits 0-3 are C0-C3 (C0, C1 and C3 inverted at the
 *               pins, as a PC port does), bit 5 set makes D0-D7 inputs; bits 4, 6, 7 ignored
 *   'R' tag     exact read: the lines are sampled after every earlier command and sent back as
 *               a sample frame with the exact flag and the tag
 *   'H' 0       hello: the adapter answers with its version frame
 *
 * Adapter to host: frames of a fixed length for their type, the last byte a check byte that
 * makes the 8-bit sum of the whole frame 0. A byte that starts no frame, or a frame whose sum is
 * not 0, is garbage: the host skips one byte and looks again.
 *   'S' sample (12 bytes): flags, tag, time in microseconds (32 bits, little-endian, the
 *       adapter's own clock, wrapping after 71 minutes), the data lines' levels, the status
 *       register as a PC port reads it (bits 3-7: S3-S7, S7 inverted; bits 0-2 read 0), the
 *       count of data and control writes carried out so far (16 bits, little-endian), check.
 *       Sent at every change of an input (DIP switch, converter, status switch) and at least
 *       once a millisecond, and as the answer to an exact read.
 *   'V' version (31 bytes): protocol version, firmware major, minor, pin-map number, the
 *       firmware's name (16 bytes, NUL-padded), the pin map's name (8 bytes, NUL-padded), why
 *       (0: the adapter has just started, 1: the answer to a hello), check.
 *   'E' error (4 bytes): flags (what was lost since the last report), the number of bytes lost
 *       or refused (saturating at 255), check. Sent as soon as the adapter notices.
 */
#ifndef TRAINER_ADAPTER_PROTOCOL_H
#define TRAINER_ADAPTER_PROTOCOL_H

#include <stdint.h>

#define ADAPTER_BAUD 1000000UL

#define ADAPTER_PROTOCOL_VERSION 1
#define ADAPTER_FIRMWARE_MAJOR 1
#define ADAPTER_FIRMWARE_MINOR 0
#define ADAPTER_FIRMWARE_NAME "trainer-adapter"
#define ADAPTER_FIRMWARE_NAME_SIZE 16
#define ADAPTER_PIN_MAP_NUMBER 1
#define ADAPTER_PIN_MAP_NAME "nano-1"
#define ADAPTER_PIN_MAP_NAME_SIZE 8

/* Commands, host to adapter. */
#define ADAPTER_CMD_DATA 'D'
#define ADAPTER_CMD_CONTROL 'C'
#define ADAPTER_CMD_READ 'R'
#define ADAPTER_CMD_HELLO 'H'
#define ADAPTER_COMMAND_SIZE 2

/* Frames, adapter to host. */
#define ADAPTER_FRAME_SAMPLE 'S'
#define ADAPTER_FRAME_VERSION 'V'
#define ADAPTER_FRAME_ERROR 'E'
#define ADAPTER_SAMPLE_SIZE 12
#define ADAPTER_VERSION_SIZE 31
#define ADAPTER_ERROR_SIZE 4

/* Sample frame: byte offsets and flags. */
#define ADAPTER_SAMPLE_FLAGS 1
#define ADAPTER_SAMPLE_TAG 2
#define ADAPTER_SAMPLE_TIME 3
#define ADAPTER_SAMPLE_DATA 7
#define ADAPTER_SAMPLE_STATUS 8
#define ADAPTER_SAMPLE_WRITES 9
#define ADAPTER_SAMPLE_EXACT 0x01  /* the answer to an exact read; the tag is its tag */
#define ADAPTER_SAMPLE_INPUTS 0x02 /* the data lines are inputs */

/* Version frame: byte offsets and reasons. */
#define ADAPTER_VERSION_PROTOCOL 1
#define ADAPTER_VERSION_MAJOR 2
#define ADAPTER_VERSION_MINOR 3
#define ADAPTER_VERSION_PIN_MAP 4
#define ADAPTER_VERSION_NAME 5
#define ADAPTER_VERSION_PIN_MAP_NAME (ADAPTER_VERSION_NAME + ADAPTER_FIRMWARE_NAME_SIZE)
#define ADAPTER_VERSION_WHY (ADAPTER_VERSION_PIN_MAP_NAME + ADAPTER_PIN_MAP_NAME_SIZE)
#define ADAPTER_WHY_STARTED 0
#define ADAPTER_WHY_HELLO 1

/* Error frame: flags. */
#define ADAPTER_ERROR_FLAGS 1
#define ADAPTER_ERROR_COUNT 2
#define ADAPTER_LOST_FRAMING 0x01 /* a byte arrived with a framing error and was dropped */
#define ADAPTER_LOST_OVERRUN 0x02 /* the receiver overran: bytes were lost */
#define ADAPTER_LOST_COMMAND 0x04 /* a byte that is no command was refused */

/* The levels the adapter leaves at its start, as the panel's own start-up writes leave them:
 * control register &H0B (C0-C3 low, data lines outputs), data register 0. */
#define ADAPTER_START_CONTROL 0x0B
#define ADAPTER_START_DATA 0x00

/* The bits of the control register the port inverts at the pins, and the direction bit. */
#define ADAPTER_CONTROL_INVERT 0x0B
#define ADAPTER_CONTROL_INPUTS 0x20

/* The check byte that makes the 8-bit sum of the first n bytes and itself 0. */
static inline uint8_t adapter_check(const uint8_t* bytes, uint8_t n) {
    uint8_t sum = 0;
    for (uint8_t i = 0; i < n; ++i) sum = (uint8_t)(sum + bytes[i]);
    return (uint8_t)(0u - sum);
}

/* The length of a frame that starts with the byte, or 0 if no frame starts with it. */
static inline uint8_t adapter_frame_size(uint8_t type) {
    switch (type) {
        case ADAPTER_FRAME_SAMPLE:
            return ADAPTER_SAMPLE_SIZE;
        case ADAPTER_FRAME_VERSION:
            return ADAPTER_VERSION_SIZE;
        case ADAPTER_FRAME_ERROR:
            return ADAPTER_ERROR_SIZE;
        default:
            return 0;
    }
}

#endif
