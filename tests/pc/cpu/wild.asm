; Jumps where no program lives.
cpu 8086
org 100h
        jmp 0C000h:0000h
