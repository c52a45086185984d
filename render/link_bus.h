// Process-wide, lock-free bus on which SENDER instances publish audio for RECEIVERs.
#pragma once
#include <cstdint>

struct link_stats {
    int32_t senders;  // live sender slots on the bus
    int32_t same;     // newest block carries the receiver's stamp
    int32_t late;     // newest block carries another stamp
    int32_t none;     // no new block since the previous collect
    int32_t saved;    // of `same`, blocks that arrived while waiting
};

uint32_t monotonic_us();
uint32_t link_now();
uint32_t link_register();
void link_unregister();
int32_t link_instances();
uint32_t link_block_stamp(uint32_t now, uint32_t block_us);
int32_t link_claim(uint32_t id);
void link_release(int32_t index);
void link_publish(int32_t index, int32_t bus, const float* left, const float* right,
                  int32_t n, uint32_t stamp, uint32_t now);
link_stats link_collect(int32_t bus, uint32_t* seen_seq, float* out_l, float* out_r,
                        int32_t n, uint32_t stamp, uint32_t now, uint32_t wait_us);
