/* The trainer adapter's firmware: an ATmega328P at 16 MHz (Arduino Nano or Uno) that is a PC
 * parallel port for the TB-410 board, driven over its USB serial line (adapter/protocol.h).
 *
 * Pin map "nano-1" (Arduino pin, AVR pin: board line):
 *   D2-D7   PD2-PD7: D0-D5        D8-D9  PB0-PB1: D6-D7
 *   D10-D13 PB2-PB5: C0-C3        A0-A4  PC0-PC4: S3-S7
 *   D0, D1  PD0, PD1: the serial line to the USB chip
 * A data byte reaches the pins in two register writes, PORTD (D0-D5) and then PORTB (D6-D7), in
 * consecutive instructions: D6-D7 follow D0-D5 by one clock, 62.5 ns. A control write is one
 * write of PORTB (C0-C3 together). Switching the data lines to inputs takes four register
 * writes (both directions, then both pull-ups off), switching back four (the latch, then both
 * directions), within about 1 us.
 *
 * Every command is carried out in the receive interrupt, in the order received; the main loop
 * only sends frames and sleeps (idle) when it has none to send.
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <util/atomic.h>

#include "adapter/protocol.h"

#define DATA_D_MASK 0xFC  /* PD2-PD7: D0-D5 */
#define DATA_B_MASK 0x03  /* PB0-PB1: D6-D7 */
#define CONTROL_B_SHIFT 2 /* PB2-PB5: C0-C3 */
#define CONTROL_B_MASK 0x3C
#define STATUS_C_MASK 0x1F /* PC0-PC4: S3-S7 */

/* The registers as the host wrote them. */
static volatile uint8_t data_latch = ADAPTER_START_DATA;
static volatile uint8_t control_register = ADAPTER_START_CONTROL;
static volatile uint16_t writes_done;

/* What the receive interrupt leaves for the main loop. */
static volatile uint8_t lost_flags;
static volatile uint8_t lost_count;
static volatile uint8_t hello_wanted;
static volatile uint8_t read_wanted;
static volatile uint8_t read_tag;
static volatile uint8_t read_data;
static volatile uint8_t read_status;
static volatile uint16_t read_writes;
static volatile uint32_t read_time;

/* Wake-ups: the 1 ms tick and a change of an input pin. */
static volatile uint8_t tick;
static volatile uint8_t input_changed;

/* The clock: Timer1 counts half microseconds; its overflows extend it. */
static volatile uint16_t time_high;

/* Bytes waiting for the transmitter. */
#define TX_SIZE 128
static volatile uint8_t tx_buffer[TX_SIZE];
static volatile uint8_t tx_head; /* written by the main loop */
static volatile uint8_t tx_tail; /* written by the transmit interrupt */

static uint32_t now_us(void) {
    uint16_t high;
    uint16_t low;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        high = time_high;
        low = TCNT1;
        if ((TIFR1 & (1 << TOV1)) && low < 0x8000) ++high;
    }
    return ((uint32_t)high << 15) | (low >> 1);
}

static uint8_t data_pins(void) {
    return (uint8_t)((PIND >> 2) | (PINB << 6));
}

static uint8_t status_register(void) {
    return (uint8_t)(((PINC & STATUS_C_MASK) << 3) ^ 0x80);
}

/* The latch onto D0-D7 in two consecutive writes. */
static inline void drive_data(uint8_t value) {
    const uint8_t d = (uint8_t)((PORTD & (uint8_t)~DATA_D_MASK) | (uint8_t)(value << 2));
    const uint8_t b = (uint8_t)((PORTB & (uint8_t)~DATA_B_MASK) | (value >> 6));
    __asm__ __volatile__("out %0, %2\n\tout %1, %3" ::"I"(_SFR_IO_ADDR(PORTD)),
                         "I"(_SFR_IO_ADDR(PORTB)), "r"(d), "r"(b));
}

static void write_data(uint8_t value) {
    data_latch = value;
    if (!(control_register & ADAPTER_CONTROL_INPUTS)) drive_data(value);
}

/* As the ppdev backend does on a PC: the data lines become inputs before the control lines
 * change, and outputs again after. */
static void write_control(uint8_t value) {
    const uint8_t was_inputs = control_register & ADAPTER_CONTROL_INPUTS;
    const uint8_t inputs = value & ADAPTER_CONTROL_INPUTS;
    const uint8_t lines = (uint8_t)((((value ^ ADAPTER_CONTROL_INVERT) & 0x0F) << CONTROL_B_SHIFT));
    if (inputs && !was_inputs) {
        DDRD &= (uint8_t)~DATA_D_MASK;
        DDRB &= (uint8_t)~DATA_B_MASK;
        PORTD &= (uint8_t)~DATA_D_MASK;
        PORTB &= (uint8_t)~DATA_B_MASK;
        PCMSK2 = DATA_D_MASK;
        PCMSK0 = DATA_B_MASK;
    }
    PORTB = (uint8_t)((PORTB & (uint8_t)~CONTROL_B_MASK) | lines);
    if (!inputs && was_inputs) {
        PCMSK2 = 0;
        PCMSK0 = 0;
        drive_data(data_latch);
        DDRD |= DATA_D_MASK;
        DDRB |= DATA_B_MASK;
    }
    control_register = value;
}

static void note_lost(uint8_t flag) {
    lost_flags |= flag;
    if (lost_count != 255) ++lost_count;
}

ISR(USART_RX_vect) {
    static uint8_t command;
    const uint8_t status = UCSR0A;
    const uint8_t byte = UDR0;
    if (status & (1 << FE0)) {
        note_lost(ADAPTER_LOST_FRAMING);
        command = 0;
        return;
    }
    if (status & (1 << DOR0)) {
        note_lost(ADAPTER_LOST_OVERRUN);
        command = 0;
    }
    if (command == 0) {
        if (byte == ADAPTER_CMD_DATA || byte == ADAPTER_CMD_CONTROL || byte == ADAPTER_CMD_READ ||
            byte == ADAPTER_CMD_HELLO) {
            command = byte;
        } else {
            note_lost(ADAPTER_LOST_COMMAND);
        }
        return;
    }
    switch (command) {
        case ADAPTER_CMD_DATA:
            write_data(byte);
            ++writes_done;
            break;
        case ADAPTER_CMD_CONTROL:
            write_control(byte);
            ++writes_done;
            break;
        case ADAPTER_CMD_READ:
            /* The input synchroniser has long settled: the last pin change was at least one
             * received byte (160 clocks) ago. */
            read_data = data_pins();
            read_status = status_register();
            read_writes = writes_done;
            read_time = now_us();
            read_tag = byte;
            read_wanted = 1;
            break;
        default:
            hello_wanted = 1;
            break;
    }
    command = 0;
}

ISR(USART_UDRE_vect) {
    const uint8_t tail = tx_tail;
    if (tail == tx_head) {
        UCSR0B &= (uint8_t) ~(1 << UDRIE0);
        return;
    }
    UDR0 = tx_buffer[tail];
    tx_tail = (uint8_t)((tail + 1) & (TX_SIZE - 1));
}

ISR(TIMER1_OVF_vect) {
    ++time_high;
}

ISR(TIMER0_COMPA_vect) {
    tick = 1;
}

ISR(PCINT0_vect) {
    input_changed = 1;
}
ISR(PCINT1_vect, ISR_ALIASOF(PCINT0_vect));
ISR(PCINT2_vect, ISR_ALIASOF(PCINT0_vect));

static uint8_t tx_free(void) {
    return (uint8_t)((tx_tail - tx_head - 1) & (TX_SIZE - 1));
}

/* Puts a frame (its check byte added) in the transmit buffer, waiting for room. */
static void send_frame(uint8_t* frame, uint8_t size) {
    frame[size - 1] = adapter_check(frame, (uint8_t)(size - 1));
    while (tx_free() < size) {
    }
    uint8_t head = tx_head;
    for (uint8_t i = 0; i < size; ++i) {
        tx_buffer[head] = frame[i];
        head = (uint8_t)((head + 1) & (TX_SIZE - 1));
    }
    tx_head = head;
    UCSR0B |= (1 << UDRIE0);
}

static void send_version(uint8_t why) {
    static const char name[ADAPTER_FIRMWARE_NAME_SIZE] = ADAPTER_FIRMWARE_NAME;
    static const char map[ADAPTER_PIN_MAP_NAME_SIZE] = ADAPTER_PIN_MAP_NAME;
    uint8_t frame[ADAPTER_VERSION_SIZE];
    frame[0] = ADAPTER_FRAME_VERSION;
    frame[ADAPTER_VERSION_PROTOCOL] = ADAPTER_PROTOCOL_VERSION;
    frame[ADAPTER_VERSION_MAJOR] = ADAPTER_FIRMWARE_MAJOR;
    frame[ADAPTER_VERSION_MINOR] = ADAPTER_FIRMWARE_MINOR;
    frame[ADAPTER_VERSION_PIN_MAP] = ADAPTER_PIN_MAP_NUMBER;
    for (uint8_t i = 0; i < ADAPTER_FIRMWARE_NAME_SIZE; ++i)
        frame[ADAPTER_VERSION_NAME + i] = (uint8_t)name[i];
    for (uint8_t i = 0; i < ADAPTER_PIN_MAP_NAME_SIZE; ++i)
        frame[ADAPTER_VERSION_PIN_MAP_NAME + i] = (uint8_t)map[i];
    frame[ADAPTER_VERSION_WHY] = why;
    send_frame(frame, ADAPTER_VERSION_SIZE);
}

static void send_sample(uint8_t flags, uint8_t tag, uint32_t time, uint8_t data, uint8_t status,
                        uint16_t writes) {
    uint8_t frame[ADAPTER_SAMPLE_SIZE];
    frame[0] = ADAPTER_FRAME_SAMPLE;
    frame[ADAPTER_SAMPLE_FLAGS] = flags;
    frame[ADAPTER_SAMPLE_TAG] = tag;
    for (uint8_t i = 0; i < 4; ++i) frame[ADAPTER_SAMPLE_TIME + i] = (uint8_t)(time >> (8 * i));
    frame[ADAPTER_SAMPLE_DATA] = data;
    frame[ADAPTER_SAMPLE_STATUS] = status;
    frame[ADAPTER_SAMPLE_WRITES] = (uint8_t)writes;
    frame[ADAPTER_SAMPLE_WRITES + 1] = (uint8_t)(writes >> 8);
    send_frame(frame, ADAPTER_SAMPLE_SIZE);
}

static void start_outputs(void) {
    /* Data lines driven low, C0-C3 low (control &H0B), as the panel's start-up writes leave
     * them; S3-S7 inputs with pull-ups, which read high with nothing connected, as a PC's. */
    PORTD = (uint8_t)(PORTD & (uint8_t)~DATA_D_MASK);
    PORTB = (uint8_t)(((ADAPTER_START_CONTROL ^ ADAPTER_CONTROL_INVERT) & 0x0F) << CONTROL_B_SHIFT);
    DDRD |= DATA_D_MASK;
    DDRB |= DATA_B_MASK | CONTROL_B_MASK;
    DDRC &= (uint8_t)~STATUS_C_MASK;
    PORTC |= STATUS_C_MASK;
}

static void start_clocks_and_line(void) {
    TCCR1A = 0;
    TCCR1B = (1 << CS11); /* 2 MHz */
    TIMSK1 = (1 << TOIE1);
    TCCR0A = (1 << WGM01);
    OCR0A = 249;
    TCCR0B = (1 << CS01) | (1 << CS00); /* 16 MHz / 64 / 250 = 1 kHz */
    TIMSK0 = (1 << OCIE0A);
    PCMSK1 = STATUS_C_MASK;
    PCICR = (1 << PCIE0) | (1 << PCIE1) | (1 << PCIE2);
    /* Double speed and the frame size before the baud divisor. */
    UCSR0A = (1 << U2X0);
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UBRR0H = 0;
    UBRR0L = (uint8_t)(F_CPU / (8 * ADAPTER_BAUD) - 1);
    UCSR0B = (1 << RXCIE0) | (1 << RXEN0) | (1 << TXEN0);
}

int main(void) {
    MCUSR = 0;
    wdt_disable();
    start_outputs();
    start_clocks_and_line();
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    send_version(ADAPTER_WHY_STARTED);

    uint8_t sent_data = 0;
    uint8_t sent_status = 0;
    for (;;) {
        cli();
        if (!hello_wanted && !read_wanted && !lost_flags && !tick && !input_changed) {
            sleep_enable();
            sei();
            sleep_cpu();
            sleep_disable();
        }
        sei();

        if (lost_flags) {
            uint8_t frame[ADAPTER_ERROR_SIZE];
            ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
                frame[ADAPTER_ERROR_FLAGS] = lost_flags;
                frame[ADAPTER_ERROR_COUNT] = lost_count;
                lost_flags = 0;
                lost_count = 0;
            }
            frame[0] = ADAPTER_FRAME_ERROR;
            send_frame(frame, ADAPTER_ERROR_SIZE);
        }
        /* After the report of what was lost, which happened before. */
        if (hello_wanted) {
            hello_wanted = 0;
            send_version(ADAPTER_WHY_HELLO);
        }
        if (read_wanted) {
            uint8_t tag, data, status, flags;
            uint16_t writes;
            uint32_t time;
            ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
                tag = read_tag;
                data = read_data;
                status = read_status;
                writes = read_writes;
                time = read_time;
                flags =
                    (uint8_t)(ADAPTER_SAMPLE_EXACT |
                              ((control_register & ADAPTER_CONTROL_INPUTS) ? ADAPTER_SAMPLE_INPUTS
                                                                           : 0));
                read_wanted = 0;
            }
            send_sample(flags, tag, time, data, status, writes);
        }

        /* A sample at every change of an input and at every tick. While the line is full, a
         * change waits (and later changes merge into it), never the commands. */
        uint8_t inputs;
        uint8_t data;
        uint8_t status;
        uint16_t writes;
        uint32_t time;
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
            inputs = control_register & ADAPTER_CONTROL_INPUTS;
            data = data_pins();
            status = status_register();
            writes = writes_done;
            time = now_us();
            input_changed = 0;
        }
        const uint8_t changed = status != sent_status || (inputs && data != sent_data);
        /* With no room, the next byte sent wakes the loop to look again. */
        if ((!changed && !tick) || tx_free() < ADAPTER_SAMPLE_SIZE) continue;
        tick = 0;
        sent_data = data;
        sent_status = status;
        send_sample(inputs ? ADAPTER_SAMPLE_INPUTS : 0, 0, time, data, status, writes);
    }
}
