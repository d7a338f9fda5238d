// Every migration, once: its number, the migrations it needs, in
// registration order. files.h declares each function from this list and
// files.cpp registers each one; a new migration adds a line here and its
// file migrate<N>.cpp (picked up by the build).
//
// WK_MIGRATION(number, dependencies...)
WK_MIGRATION(1)
WK_MIGRATION(2, 1)
WK_MIGRATION(3, 1)
WK_MIGRATION(4, 1)
WK_MIGRATION(5, 1)
WK_MIGRATION(6, 1)
WK_MIGRATION(7, 1)
WK_MIGRATION(8, 1)
WK_MIGRATION(9, 1)
WK_MIGRATION(10, 1, 3, 9)
WK_MIGRATION(11, 1, 3, 10)
