; A B-tree of 100-byte keys, built and searched by an IL program through
; the SAKS node functions (GOSUB -76). File 3, opened from KEY, is the tree:
; node 0 holds the free list and, in its configuration area, the next node
; never used (bytes 0-1) and the root (bytes 2-3); the test lays out node 0
; and an empty leaf as the root. Nodes 1-5 are put on the free list first,
; so the first splits take their nodes from it.
;
; Leaves hold every key with its record number; an index node's entry i
; leads to the keys from its key on, its leftmost child to those below its
; first key. A full node (76 entries) met on the way down is split first, so
; an insertion always finds room.
;
; Key i (i = 0 .. N24-1) is k = i * 7919 mod 10007 written as three letters
; (k in base 26, 'A' for 0) and 97 letters 'A': no key holds '?', which the
; key comparison takes as matching anything. Its record number is i.
;
; In: N24 the number of keys. Out: N17 the keys found again with their own
; record numbers. Any SAKS status ends the run (the routine restarts the
; program); an inconsistency is TRAP.
;
; Registers: N0 file, N1 node, N2 entry, N3 record, N4 child, N5-N7 copy
; arguments, N18 and N20 the key length; N8 i, N9 the current node, N10 the
; parent's entry, N11 the child to split, N12 the new node, N13 an entry
; count, N14 the half, N15 the root, N16 a flag, N17 the count of found
; keys, N19 the key number, N21-N23 scratch.
.library T 5
.program 1
        STR= KEY "KEYS"
        3
        OPENDCOM OPEN DATA ON 0 fail
        3
        N=
        FIELD 1 #100
        N18=
        FIELD 1 #100
        N20=
        0
        LET F
        0
        LET F1
        FIELD 2 #-76        ; Start
        GOSUB
        ; Z: the key being inserted or searched, its fill letters once.
        INIT ZP
        FIELD 1 #65
        FIELD= 1 Z
        INIT ZP
        1
        FIELD 1 #99
        MOVE Z[] Z          ; the fill: each byte repeats the one before
        INIT ZP
        ; Nodes 5, 4, 3, 2, 1 freed: the list is 1, 2, 3, 4, 5.
        5
        N1=
free:   3
        LET F1
        FIELD 2 #-76
        GOSUB
        N1
        1
        -
        N1=
        N1
        0
        IF > free
        0
        N8=
ins:    GOS mkkey
        GOS insert
        N8
        1
        +
        N8=
        N8
        N24
        IF < ins
        0
        N8=
        0
        N17=
look:   GOS mkkey
        GOS find
        N8
        1
        +
        N8=
        N8
        N24
        IF < look
        ESC
fail:   TRAP

.segment 1
; mkkey: key N8 into Z (its first three bytes).
mkkey:  N8
        FIELD 2 #7919
        *
        FIELD 2 #10007
        /
        N21=
        REM
        N19=
        INIT ZP
        N19
        FIELD 2 #676
        /
        FIELD 1 #65
        +
        FIELD= 1 Z
        REM
        26
        /
        FIELD 1 #65
        +
        FIELD= 1 Z
        REM
        FIELD 1 #65
        +
        FIELD= 1 Z
        INIT ZP
        RETURN
; keyx: X := the key in Z.
keyx:   INIT XP
        INIT ZP
        FIELD 1 #100
        MOVE X Z
        INIT XP
        INIT ZP
        RETURN
; hdr: the header of node N1 into R; N13 := its count, N16 := its leaf flag.
hdr:    11
        LET F1
        FIELD 2 #-76
        GOSUB
        25
        FIELD 2 R[]
        N13=
        INIT RP
        2
        FIELD 2 R[]
        N16=
        INIT RP
        RETURN
; hdrw: W := the header in R (35 bytes).
hdrw:   INIT WP
        INIT RP
        35
        MOVE W R
        INIT WP
        INIT RP
        RETURN

.segment 2
; cfg: the configuration of node 0 into R, and into W; N15 := the root.
cfg:    0
        N1=
        7
        LET F1
        FIELD 2 #-76
        GOSUB
        2
        FIELD 2 R[]
        N15=
        INIT RP
        INIT WP
        0
        MOVE W R            ; 256 bytes
        INIT WP
        INIT RP
        RETURN
; newnode: N12 := a node from the free list, else the next never used.
newnode: 0
        N1=
        2
        LET F1
        FIELD 2 #-76
        GOSUB
        SYSVAR STATUS
        0
        IF # unused
        N1
        N12=
        RETURN
unused: 0
        N1=
        16
        LET F1              ; Read Lock node 0
        FIELD 2 #-76
        GOSUB
        GOS cfg
        0
        FIELD 2 R[]
        N12=
        INIT RP
        N12
        1
        +
        0
        FIELD= 2 W[]
        INIT WP
        0
        N1=
        8
        LET F1              ; Write Config
        FIELD 2 #-76
        GOSUB
        17
        LET F1              ; Unlock Node
        FIELD 2 #-76
        GOSUB
        RETURN
; setroot: the root in node 0's configuration := N15.
setroot: 0
        N1=
        16
        LET F1
        FIELD 2 #-76
        GOSUB
        GOS cfg
        N13
        N15=
        N15
        2
        FIELD= 2 W[]
        INIT WP
        0
        N1=
        8
        LET F1
        FIELD 2 #-76
        GOSUB
        17
        LET F1
        FIELD 2 #-76
        GOSUB
        RETURN

.segment 3
; bump: node N9, locked in slot A, gets one entry more in its header and
; is written back.
bump:   N9
        N1=
        GOS hdr
        GOS hdrw
        N13
        1
        +
        25
        FIELD= 2 W[]
        INIT WP
        N9
        N1=
        13
        LET F1              ; Write Node: releases slot A
        FIELD 2 #-76
        GOSUB
        RETURN
; leafins: the key into leaf N9 (which has room).
leafins: GOS keyx
        N9
        N1=
        4
        LET F1              ; Find First: N2 the entries below
        FIELD 2 #-76
        GOSUB
        SYSVAR STATUS
        0
        IF = dup
        12
        LET F1              ; Lock Node
        FIELD 2 #-76
        GOSUB
        N2
        1
        +
        N2=
        1
        N7=
        15
        LET F1              ; Ripple Right
        FIELD 2 #-76
        GOSUB
        N8
        N3=
        10
        LET F1              ; Write Entry
        FIELD 2 #-76
        GOSUB
        GOS bump
        RETURN
dup:    TRAP

.segment 4
; split: node N11 (full) shares its entries with a new node N12; X := the
; separator, the first key of N12's part.
split:  GOS newnode
        N11
        N1=
        GOS hdr
        N13
        2
        /
        N14=
        N12
        N1=
        12
        LET F1              ; Lock Node N12
        FIELD 2 #-76
        GOSUB
        GOS hdrw
        N16
        0
        IF = isplit
        ; A leaf: entries m+1..n move; the separator is the first of them.
        N13
        N14
        -
        N7=
        N7
        25
        FIELD= 2 W[]
        INIT WP
        0
        22
        FIELD= 2 W[]
        INIT WP
        N14
        1
        +
        N2=
        GOS copy
        GOS keyx0
        GO TO shrink
; An index node: entry m+1 goes up, its child is the new node's leftmost.
isplit: N14
        1
        +
        N2=
        N11
        N1=
        9
        LET F1              ; Read Entry: X the separator, N4 its child
        FIELD 2 #-76
        GOSUB
        N13
        N14
        -
        1
        -
        N7=
        N7
        25
        FIELD= 2 W[]
        INIT WP
        N4
        22
        FIELD= 2 W[]
        INIT WP
        N14
        2
        +
        N2=
        GOS copy
shrink: N12
        N1=
        13
        LET F1              ; Write Node N12
        FIELD 2 #-76
        GOSUB
        GO TO shrink2

.segment 5
; copy: N7 entries from entry N2 of N11 to entry 1 of N12.
copy:   N11
        N1=
        N12
        N5=
        1
        N6=
        1
        LET F1              ; Copy Entries
        FIELD 2 #-76
        GOSUB
        RETURN
; keyx0: X := the key of entry N2 of N11 (a leaf's separator).
keyx0:  N11
        N1=
        9
        LET F1
        FIELD 2 #-76
        GOSUB
        RETURN
; N11 keeps its first m entries.
shrink2: N11
        N1=
        12
        LET F1
        FIELD 2 #-76
        GOSUB
        GOS hdr
        GOS hdrw
        N14
        25
        FIELD= 2 W[]
        INIT WP
        N11
        N1=
        13
        LET F1
        FIELD 2 #-76
        GOSUB
        RETURN

.segment 6
; insert: the key in Z with record number N8.
insert: GOS cfg
        N15
        N1=
        GOS hdr
        N13
        FIELD 1 #76
        IF < root
        ; A full root: split, and a new root above the two halves.
        N15
        N11=
        GOS split
        N12
        N22=
        GOS newnode
        N12
        N13=
        N22
        N12=
        GOS newroot
        N13
        N15=
        GOS setroot
root:   N15
        N9=
        GO TO down

.segment 7
; newroot: node N13 becomes an index node with leftmost child N11 and one
; entry, the separator in X leading to N12.
newroot: INIT WP
        0
        FIELD= 1 W
        INIT WP
        1
        34
        MOVE W[] W          ; W's first 35 bytes zero
        INIT WP
        FIELD 1 #100
        0
        FIELD= 2 W[]
        INIT WP
        1
        4
        FIELD= 2 W[]
        INIT WP
        FIELD 1 #102
        6
        FIELD= 2 W[]
        INIT WP
        N11
        22
        FIELD= 2 W[]
        INIT WP
        N13
        N1=
        12
        LET F1
        FIELD 2 #-76
        GOSUB
        13
        LET F1              ; the header first: it places the entries
        FIELD 2 #-76
        GOSUB
        12
        LET F1
        FIELD 2 #-76
        GOSUB
        1
        N2=
        N12
        N4=
        10
        LET F1
        FIELD 2 #-76
        GOSUB
        1
        25
        FIELD= 2 W[]
        INIT WP
        13
        LET F1
        FIELD 2 #-76
        GOSUB
        RETURN

.segment 8
; down: from node N9 to the leaf, splitting full children on the way.
down:   N9
        N1=
        GOS hdr
        N16
        0
        IF = index
        GOS leafins
        RETURN
index:  GOS keyx
        N9
        N1=
        4
        LET F1              ; Find First: N2 the entry to follow
        FIELD 2 #-76
        GOSUB
        N2
        N10=
        6
        LET F1              ; Get Child
        FIELD 2 #-76
        GOSUB
        N4
        N11=
        N11
        N1=
        GOS hdr
        N13
        FIELD 1 #76
        IF >= full
        N11
        N9=
        GO TO down
full:   GOS split
        GO TO upins

.segment 9
; upins: the separator in X and the new node N12 into N9 after entry N10;
; then down into the half that takes the key.
upins:  N9
        N1=
        12
        LET F1
        FIELD 2 #-76
        GOSUB
        N10
        1
        +
        N2=
        1
        N7=
        15
        LET F1              ; Ripple Right
        FIELD 2 #-76
        GOSUB
        N12
        N4=
        10
        LET F1              ; Write Entry
        FIELD 2 #-76
        GOSUB
        GOS bump
        INIT ZP
        20
        LET F1              ; Compare Key: the separator with the key
        FIELD 2 #-76
        GOSUB
        SYSVAR F2
        3
        IF = left
        N12
        N9=
        GO TO down
left:   N11
        N9=
        GO TO down

.segment 10
; find: the key in Z from the root down; N17 counts it when its leaf holds
; it with record number N8.
find:   GOS cfg
        GOS keyx
        N15
        N9=
fdown:  N9
        N1=
        GOS hdr
        N16
        0
        IF # fleaf
        GOS keyx
        4
        LET F1
        FIELD 2 #-76
        GOSUB
        6
        LET F1
        FIELD 2 #-76
        GOSUB
        N4
        N9=
        GO TO fdown
fleaf:  GOS keyx
        4
        LET F1
        FIELD 2 #-76
        GOSUB
        SYSVAR STATUS
        0
        IF # lost
        9
        LET F1              ; Read Entry: its record number
        FIELD 2 #-76
        GOSUB
        N3
        N8
        IF # lost
        N17
        1
        +
        N17=
lost:   RETURN
