#!/usr/bin/env python3
# The block levels velmo estimates from the bitstream against the decoded
# audio's peaks, per fixture: the error in dB (estimate minus decoded peak
# of the block's samples, over all channels), its 5th, 50th and 95th
# percentiles, over all blocks louder than -100 dBFS and over the quiet ones
# (below -30 dBFS), where the threshold decisions are made.
#
#   VELMO_LEVEL_DUMP=/tmp/lv build/release/tests/velmo_tests --gtest_filter='FrameLevelDump*'
#   NB=1 tests/data/silence/compare_levels.py /tmp/lv
#
# NB=n: a Layer III block takes the loudest of itself and n blocks either
# side (the MDCT's overlap). Needs ffmpeg, ffprobe and python3.
import subprocess, array, math, sys, glob, os
D=os.path.dirname(os.path.abspath(__file__))
DUMP=sys.argv[1]
def decode(f):
    out=subprocess.run(['ffmpeg','-v','error','-i',f,'-f','f32le','-acodec','pcm_f32le','-'],capture_output=True).stdout
    ch=int(subprocess.run(['ffprobe','-v','error','-show_entries','stream=channels','-of','csv=p=0',f],capture_output=True,text=True).stdout.strip().strip(','))
    a=array.array('f'); a.frombytes(out)
    n=len(a)//ch
    peak=[max(abs(a[i*ch+c]) for c in range(ch)) for i in range(n)]
    return peak
lags=[0]
NB=int(os.environ.get("NB","0"))
for f in sorted(glob.glob(D+'/*.mp[23]')):
    name=os.path.basename(f)
    pk=decode(f)
    lines=open(os.path.join(DUMP,name+'.levels')).read().split('\n')
    blocks=[tuple(map(float,l.split())) for l in lines[1:] if l]
    if NB and name.endswith('.mp3'):
        raw=[b[2] for b in blocks]
        blocks=[(b[0],b[1],max(raw[max(0,i-NB):i+NB+1])) for i,b in enumerate(blocks)]
    for lag in lags:
        errs=[]
        for s,l,e in blocks:
            s=int(s)+lag; l=int(l)
            lo=max(0,s); hi=min(len(pk),s+l)
            if hi<=lo: continue
            t=max(pk[lo:hi])
            if t<1e-6 and e==0: continue
            te=20*math.log10(t) if t>0 else -200
            ee=20*math.log10(e) if e>0 else -200
            if te<-100: continue
            errs.append((ee-te,te))
        errs.sort()
        n=len(errs)
        q=lambda p: errs[min(n-1,int(p*n))][0]
        quiet=[x for x in errs if x[1]<-30]; quiet.sort()
        nq=len(quiet)
        qq=lambda p: quiet[min(nq-1,int(p*nq))][0] if nq else float('nan')
        print(f"{name:28s} n {n:5d} err dB p5 {q(.05):6.1f} p50 {q(.5):6.1f} p95 {q(.95):6.1f} | quiet(<-30) n {nq} p5 {qq(.05):6.1f} p50 {qq(.5):6.1f} p95 {qq(.95):6.1f}")
