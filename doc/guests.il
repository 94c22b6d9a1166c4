; The manual's example: a guest book. "mokal -l GUESTS -P ANN" runs program
; 203 of the library GUESTS with KEY := "ANN" (the word after -P). The
; program reads ANN's record from the data file VISITORS by its key, counts
; the visit (a new record at the first visit, else the record written back
; under its lock), reads the record again and displays its fields.
;
; A record of VISITORS: the number of visits, an 8-byte number, then the
; guest's name as the first visit gave it, a text.
.library GUESTS 5
.program 203 VISIT
        FORMF                   ; a clear screen
        STR= A KEY              ; the guest's name, kept in A
        STR= KEY "VISITORS"     ; OPEN DATA opens the file that KEY names
        4                       ; as file 4 (0-31)
        OPENDCOM OPEN DATA ON 0 nobook
        STR= KEY A              ; READ KEY reads the record of KEY
        REC=0                   ; (from the start: not the next one after REC)
        LOCK                    ; and locks it for the write back
        4
        READ KEY first          ; no record of KEY in file 4: a first visit
        FIELD 8 R               ; the record is in R: its count, plus one,
        1
        +
        INIT RP                 ; (back to the start of R)
        FIELD= 8 R              ; over the count,
        WRITE BACK              ; and the record written back in place
        GO TO show
first:  1                       ; a new record made up in W: the count 1,
        FIELD= 8 W
        STR= W A                ; then the name;
        4
        WRITE KEY failed        ; written as a record of KEY in file 4
show:   STR= KEY A              ; the record read again
        REC=0
        4
        READ KEY failed
        FIELD 8 R               ; its count, pushed; R's pointer moves past
        STAY                    ; (no TAB before the field)
        DISPLAY R               ; the name behind the count
        DISPLAY LIT ", visits:"
        STAY
        DISPLAY FMT 0 4.0       ; the count, in a field of 4 digits
        NL
        4
        OPENDCOM CLOSE          ; file 4 closed
        ESC                     ; the end of a -P run
failed: SYSVAR STATUS           ; why, as the statement left it
        DISPLAY LIT "The visitors file failed: STATUS "
        STAY
        DISPLAY FMT 0 3.0
        NL
        ESC
nobook: DISPLAY LIT "There is no data file VISITORS on /SYSVOL."
        NL
        ESC
