; Program 0 of the demo's libraries. A program 0 is where a library's
; programs restart: after an ESC that no WHEN ESCAPE catches (a run started
; with -P ends there instead) and after LOAD 0; program 0 of /SYSLIB
; (library 0) also after a run-time error, and it is the start program of
; an interpreter started without -l and -p. Without it the interpreter
; reports "No such program" and ends. These end the session quietly:
; system routine -246 with STATUS 11 ends the interpreter in order.
.library /SYSLIB 0
.program 0 START
        11
        LET STATUS
        FIELD 2 #-246
        GOSUB
.library DEMO 1
.program 0 RESTART
        11
        LET STATUS
        FIELD 2 #-246
        GOSUB
