; An instruction no 8086 knows.
cpu 8086
org 100h
        db 0Fh, 0FFh
        int 20h
