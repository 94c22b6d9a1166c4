; The demo program: started with "-l DEMO -P HELLO" it runs as program 203
; of the library DEMO. It shows a screen, reads a name and a number and
; shows what it made of them, then counts its runs in the record VISITS of
; the data file DEMODATA (when there is one). Started with -N 0 (the
; default) it reads nothing, so that a run without a terminal ends by
; itself; -N 1 asks. ESC typed at any field ends the run.
;
; The screen is laid out the way every program for this terminal lays out
; its fields: a field (ENTER, EDIT, DISPLAY of a buffer or a number) starts
; with a TAB to the next tab stop or unprotected field unless STAY comes
; right before it. This program sets no tab stops, so it places the cursor
; (CURSOR AT row, column) and says STAY before each field; a TAB with no
; stop or field ahead would send the cursor to the last cell.
;
; A 0 is written FIELD 1, #0 (a one-byte number in the code): the number 0
; written plainly is the byte 0, which ends a listing of the program.
.library DEMO 1
.program 203 HELLO
        FORMF                   ; a clear screen, no tab stops
        DISPLAY LIT "MOKAL runtime demo"
        N                       ; N0 (-N): 0, no terminal to ask
        FIELD 1, #0
        IF = quiet
        2                       ; the mask: both labels first
        FIELD 1, #0
        CURSOR AT
        DISPLAY LIT "Your name:"
        3
        FIELD 1, #0
        CURSOR AT
        DISPLAY LIT "A number:"
        2                       ; then the fields, each at its place
        11
        CURSOR AT
        STAY
        20
        ENTER A
        3
        11
        CURSOR AT
        STAY
        ENTER FMT 6.0
        N1=
        5
        FIELD 1, #0
        CURSOR AT
        DISPLAY LIT "Hello, "
        STAY
        DISPLAY A
        DISPLAY LIT "!"
        6
        FIELD 1, #0
        CURSOR AT
        DISPLAY LIT "Twice your number:"
        N1
        2
        *
        STAY
        DISPLAY FMT 0x01 7.0    ; grouped in thousands
        GO TO done
quiet:  2
        FIELD 1, #0
        CURSOR AT
        DISPLAY LIT "No terminal here: nothing is asked."
        .NEXT                   ; the rest lies in the next segment
done:   STR= KEY "DEMODATA"
        3
        OPENDCOM OPEN DATA ON 0 bye     ; no data file: nothing to count
        STR= KEY "VISITS"
        REC=0
        LOCK                    ; the visit counter, read under lock
        3
        READ KEY first
        FIELD 8 R
        1
        +
        INIT RP
        FIELD= 8 R              ; one more, written back in place
        WRITE BACK
        GO TO close
first:  STR= KEY "VISITS"
        REC=0
        1
        FIELD= 8 W              ; the first visit
        3
        WRITE KEY close
close:  3
        OPENDCOM CLOSE
bye:    8
        FIELD 1, #0
        CURSOR AT
        DISPLAY LIT "Goodbye."
        NL
        ESC                     ; the end of a -P run
