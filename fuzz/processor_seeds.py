#!/usr/bin/env python3
"""Writes the processor fuzz target's long seeds: sessions of a few kilobytes
with many blocks, notes, controllers, automation and rate changes, in the
byte language of processor_fuzzer.cpp. Short seeds alone leave the fuzzer
trying short streams only. One more, short, runs long: a session at 1 Hz
with every costly stage on uses the whole budget at 16 times oversampling,
and must stay within the target's time limit.

    fuzz/processor_seeds.py [folder, default fuzz/corpus/processor]
"""
import os
import random
import sys

# Indices into the fuzzer's tables and the parameter order.
RATE_48K, RATE_44K, RATE_96K, RATE_22K, RATE_1HZ = 1, 0, 2, 3, 10
BLOCK_64, BLOCK_32, BLOCK_441, BLOCK_1, BLOCK_4096 = 1, 6, 3, 2, 5
PARAMETERS = 119
A_ON, A_KEYS, A_DELAY, A_REVERB, B_ON, B_KEYS, B_DELAY, B_REVERB, S_ON, S_KEYS = 0, 1, 4, 5, 6, 7, 10, 11, 12, 13
A_CUTOFF, A_ACCENT, A_SLIDE, A_HOLD, A_DIST = 19, 23, 24, 26, 34
B_UNISON, B_WIDTH, B_O2_LEVEL, B_FM, B_NOISE, B_FTYPE, B_LFO_SYNC = 42, 44, 48, 49, 51, 57, 74
A_DIST_TYPE, B_DIST_TYPE, B_DIST, B_CHORUS, S_SHAPE, S_HEAT = 33, 79, 80, 83, 85, 86
D_FEEDBACK, M_LIMIT, SPLIT, QUALITY = 99, 113, 115, 118
NAN, INF, BELOW, ABOVE, MINUS_INF = 251, 252, 253, 254, 255


class Session:
    def __init__(self, rate, block):
        self.bytes = bytearray([rate, block])

    def midi(self, status, data1, data2, position=0):
        # Op 0: the fuzzer sets the status byte's top bit itself.
        self.bytes += bytes([0, status & 0x7F, data1 & 0x7F, data2 & 0x7F, position & 0xFF])

    def note_on(self, note, velocity, channel=0, position=0):
        self.midi(0x90 | channel, note, velocity, position)

    def note_off(self, note, channel=0, position=0):
        self.midi(0x80 | channel, note, 0, position)

    def controller(self, number, value, channel=0):
        self.midi(0xB0 | channel, number, value)

    def bend(self, value14, channel=0):
        self.midi(0xE0 | channel, value14 & 0x7F, value14 >> 7)

    def parameter(self, index, code):
        self.bytes += bytes([3, index % PARAMETERS, code])

    def prepare(self, rate, block):
        self.bytes += bytes([5, rate, block])

    def block(self, samples):
        self.bytes += bytes([6, samples & 0xFF, samples >> 8])


def bass_line(rng, length):
    """All three voices on, split keys, notes overlapping for slides, accents,
    the pedal, bends and the wheel, with the filters moving."""
    s = Session(RATE_48K, BLOCK_64)
    for index, code in ((B_ON, 250), (S_ON, 250), (A_KEYS, 100), (B_KEYS, 50), (SPLIT, 100)):
        s.parameter(index, code)
    held = []
    while len(s.bytes) < length:
        note = rng.randrange(28, 60)
        s.note_on(note, rng.choice((60, 100, 127)), position=rng.randrange(0, 64))
        held.append(note)
        if len(held) > 2 or rng.random() < 0.5:
            s.note_off(held.pop(0), position=rng.randrange(0, 64))
        if rng.random() < 0.3:
            s.parameter(rng.choice((A_CUTOFF, A_ACCENT, A_SLIDE, 58)), rng.randrange(0, 251))
        if rng.random() < 0.1:
            s.controller(64, rng.choice((0, 127)))
        if rng.random() < 0.1:
            s.bend(rng.randrange(0, 16384))
        if rng.random() < 0.1:
            s.controller(1, rng.randrange(0, 128))
        s.block(rng.randrange(1, 129))
    return s.bytes


def rates_and_channels(rng, length):
    """Rate and block size changes mid-session, voices on their own MIDI
    channels, all notes off and controller resets between phrases."""
    s = Session(RATE_44K, BLOCK_32)
    for index in (A_KEYS, B_KEYS, S_KEYS):
        s.parameter(index, 250)  # keys mode 5, channel 3, for all of them
    s.parameter(B_ON, 250)
    s.parameter(S_ON, 250)
    s.parameter(A_KEYS, 150)  # channel 1
    s.parameter(B_KEYS, 200)  # channel 2
    preparations = [(RATE_96K, BLOCK_441), (RATE_22K, BLOCK_64), (RATE_48K, BLOCK_1)]
    limits = {BLOCK_32: 64, BLOCK_441: 882, BLOCK_64: 128, BLOCK_1: 2}
    limit = limits[BLOCK_32]
    phrase = 0
    while len(s.bytes) < length:
        phrase += 1
        for _ in range(rng.randrange(4, 12)):
            channel = rng.randrange(0, 3)
            note = rng.randrange(24, 72)
            s.note_on(note, rng.randrange(1, 128), channel, rng.randrange(0, 32))
            s.block(rng.randrange(0, min(limit, 96) + 1))
            s.note_off(note, channel, rng.randrange(0, 32))
            if rng.random() < 0.3:
                s.bend(rng.randrange(0, 16384), channel)
        s.controller(rng.choice((120, 121, 123)), 0, rng.randrange(0, 3))
        s.block(rng.randrange(0, min(limit, 96) + 1))
        if phrase % 8 == 0 and preparations:
            rate, block = preparations.pop(0)
            s.prepare(rate, block)
            limit = limits[block]
    return s.bytes


def automation(rng, length):
    """Every parameter swept while notes sound, out-of-range and non-finite
    values included, quality and distortion types switched mid-note, the
    limiter off for a while and the delay near full feedback."""
    s = Session(RATE_48K, BLOCK_64)
    s.parameter(B_ON, 250)
    s.parameter(S_ON, 250)
    s.parameter(D_FEEDBACK, 245)
    index = 0
    while len(s.bytes) < length:
        s.note_on(rng.randrange(30, 50), 127, rng.randrange(0, 3))
        for _ in range(8):
            s.parameter(index, rng.choice((0, 62, 125, 187, 250, NAN, INF, BELOW, ABOVE, MINUS_INF)))
            index = (index + 1) % PARAMETERS
        s.parameter(rng.choice((QUALITY, A_DIST_TYPE, B_DIST_TYPE, B_FTYPE, B_UNISON, B_LFO_SYNC)),
                    rng.randrange(0, 251))
        s.parameter(A_ON, 250)
        s.parameter(M_LIMIT, 0 if rng.random() < 0.2 else 250)
        s.block(rng.randrange(16, 129))
        if rng.random() < 0.5:
            s.controller(123, 0)
    return s.bytes


def slow_rate():
    """Prepared at 1 Hz, where every quality oversamples 16 times: all three
    voices hold notes with everything that costs switched on (seven stereo
    unison voices, the diode ladder at Studio's iterations, FM, the second
    oscillator, noise, the distortions, chorus and sends) through blocks of
    twice the prepared size, until the input's budget runs out."""
    s = Session(RATE_1HZ, BLOCK_4096)
    for index in (B_ON, S_ON, A_HOLD, QUALITY, B_UNISON, B_WIDTH, B_O2_LEVEL, B_FM, B_NOISE, A_DIST, B_DIST,
                  B_CHORUS, S_SHAPE, S_HEAT, A_DELAY, A_REVERB, B_DELAY, B_REVERB):
        s.parameter(index, 250)
    s.parameter(B_FTYPE, 50)  # Diode 24
    s.note_on(36, 100)
    s.note_on(43, 127)
    for _ in range(4):
        s.block(8192)
    return s.bytes


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "processor")
    seeds = {
        "long-bass-line": bass_line(random.Random(1), 4096),
        "long-rates-and-channels": rates_and_channels(random.Random(2), 3072),
        "long-automation": automation(random.Random(3), 4096),
        "slow-rate": slow_rate(),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
