; The demo program: started with "-l DEMO -P HELLO" it runs as program 203
; of the library DEMO. It shows a screen, reads a name and a number and
; shows what it made of them, then counts its runs in the record VISITS of
; the data file DEMODATA (when there is one). Started with -N 0 (the
; default) it reads nothing, so that a run without a terminal ends by
; itself; -N 1 asks. ESC typed at any field ends the run.
.library DEMO 1
.program 203 HELLO
        FORMF                   ; a clear screen
        DISPLAY LIT "MOKAL runtime demo"
        NL
        NL
        N                       ; N0 (-N): 0, no terminal to ask
        0
        IF = quiet
        DISPLAY LIT "Your name:"
        20
        ENTER A
        NL
        DISPLAY LIT "A number: "
        ENTER FMT 6.0
        N1=
        NL
        NL
        DISPLAY LIT "Hello,"
        DISPLAY A
        DISPLAY LIT "!"
        NL
        DISPLAY LIT "Twice your number:"
        N1
        2
        *
        DISPLAY FMT 0x01 7.0    ; grouped in thousands
        NL
        GO TO done
quiet:  DISPLAY LIT "No terminal here: nothing is asked."
        NL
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
bye:    DISPLAY LIT "Goodbye."
        NL
        ESC                     ; the end of a -P run
