/*
 * Advances a new machine ten ticks and expects both counters to agree.
 */
#include <gtest/gtest.h>
#include "platform/pc/pc.h"

TEST(PcSmoke, TicksAdvance) {
  pc_machine* m = pc_create();
  EXPECT_EQ(pc_advance(m, 10), 0);
  EXPECT_EQ(pc_bios_ticks(m), 10u);
  EXPECT_EQ(pc_ticks(m), 10u);
  pc_destroy(m);
}
