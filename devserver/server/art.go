package server

import (
	"bytes"
	"image"
	"image/color"
	"image/png"
	"math"
	"sync"
)

// Cover art of the party games, drawn by the server itself: a two-colour gradient per game with
// a simple motif of the game on top. Each picture is drawn once, on first request, and kept.

const artWidth, artHeight = 480, 320

// A shape reports whether a point (in pixels) lies inside it.
type shape func(x, y float64) bool

type layer struct {
	inside shape
	col    color.NRGBA
}

type artDesign struct {
	top, bottom color.NRGBA
	layers      []layer
}

func rgba(r, g, b, a uint8) color.NRGBA { return color.NRGBA{r, g, b, a} }

var white = rgba(255, 255, 255, 255)

func circle(cx, cy, r float64) shape {
	return func(x, y float64) bool { return (x-cx)*(x-cx)+(y-cy)*(y-cy) <= r*r }
}

func roundRect(x0, y0, x1, y1, r float64) shape {
	return func(x, y float64) bool {
		if x < x0 || x > x1 || y < y0 || y > y1 {
			return false
		}
		cx := math.Max(x0+r, math.Min(x, x1-r))
		cy := math.Max(y0+r, math.Min(y, y1-r))
		return (x-cx)*(x-cx)+(y-cy)*(y-cy) <= r*r
	}
}

// segment is a line from (ax, ay) to (bx, by) with round ends, w wide.
func segment(ax, ay, bx, by, w float64) shape {
	return func(x, y float64) bool {
		dx, dy := bx-ax, by-ay
		t := ((x-ax)*dx + (y-ay)*dy) / (dx*dx + dy*dy)
		t = math.Max(0, math.Min(1, t))
		px, py := ax+t*dx-x, ay+t*dy-y
		return px*px+py*py <= w*w/4
	}
}

// band is the part of a ring (radii r0..r1 around cx, cy) between two angles, in radians
// counted from the positive x axis towards the top.
func band(cx, cy, r0, r1, from, to float64) shape {
	return func(x, y float64) bool {
		dx, dy := x-cx, cy-y
		d := math.Hypot(dx, dy)
		a := math.Atan2(dy, dx)
		return d >= r0 && d <= r1 && a >= from && a <= to
	}
}

func union(shapes ...shape) shape {
	return func(x, y float64) bool {
		for _, s := range shapes {
			if s(x, y) {
				return true
			}
		}
		return false
	}
}

// wave is a thick sine stroke across the picture.
func wave(y0, amp, period, w float64) shape {
	return func(x, y float64) bool {
		// Distance measured vertically, thinned where the curve is steep.
		slope := amp * 2 * math.Pi / period * math.Cos(2*math.Pi*x/period)
		return math.Abs(y-(y0+amp*math.Sin(2*math.Pi*x/period))) <= w/2*math.Sqrt(1+slope*slope)
	}
}

func person(cx, cy, s float64) shape {
	return union(circle(cx, cy-0.55*s, 0.32*s), roundRect(cx-0.5*s, cy-0.1*s, cx+0.5*s, cy+0.75*s, 0.45*s))
}

var artDesigns = map[string]artDesign{
	"drawing": {top: rgba(255, 138, 101, 255), bottom: rgba(255, 64, 129, 255), layers: []layer{
		{roundRect(60, 50, 420, 270, 24), rgba(255, 255, 255, 235)},
		{wave(170, 45, 150, 12), rgba(255, 87, 34, 255)},
		{segment(330, 220, 400, 90, 26), rgba(255, 213, 79, 255)},
		{segment(318, 242, 330, 220, 14), rgba(60, 60, 60, 255)},
	}},
	"imposter": {top: rgba(49, 27, 146, 255), bottom: rgba(136, 14, 79, 255), layers: []layer{
		{person(120, 190, 80), rgba(255, 255, 255, 220)},
		{person(240, 180, 90), rgba(255, 82, 82, 255)},
		{person(360, 190, 80), rgba(255, 255, 255, 220)},
		{roundRect(212, 120, 268, 138, 9), rgba(30, 30, 30, 255)},
	}},
	"headsup": {top: rgba(0, 200, 83, 255), bottom: rgba(0, 137, 123, 255), layers: []layer{
		{roundRect(150, 40, 330, 280, 22), white},
		{roundRect(170, 60, 310, 260, 14), rgba(0, 150, 136, 255)},
		{band(240, 125, 22, 42, -math.Pi/2, math.Pi), white},
		{segment(240, 158, 240, 192, 20), white},
		{circle(240, 225, 11), white},
	}},
	"trivia": {top: rgba(41, 121, 255, 255), bottom: rgba(101, 31, 255, 255), layers: []layer{
		{roundRect(60, 60, 230, 150, 18), rgba(255, 255, 255, 210)},
		{roundRect(250, 60, 420, 150, 18), rgba(255, 255, 255, 210)},
		{roundRect(60, 170, 230, 260, 18), rgba(105, 240, 174, 255)},
		{roundRect(250, 170, 420, 260, 18), rgba(255, 255, 255, 210)},
		{union(segment(118, 215, 138, 235, 14), segment(138, 235, 176, 195, 14)), white},
	}},
	"quip": {top: rgba(255, 193, 7, 255), bottom: rgba(255, 111, 0, 255), layers: []layer{
		{union(roundRect(50, 50, 290, 150, 40), segment(90, 140, 70, 185, 26)), white},
		{union(roundRect(190, 170, 430, 270, 40), segment(390, 260, 410, 300, 26)), rgba(33, 33, 33, 230)},
		{union(circle(130, 100, 12), circle(170, 100, 12), circle(210, 100, 12)), rgba(255, 111, 0, 255)},
	}},
	"wavelength": {top: rgba(0, 188, 212, 255), bottom: rgba(63, 81, 181, 255), layers: []layer{
		{band(240, 270, 90, 190, 0, math.Pi), rgba(255, 255, 255, 90)},
		{band(240, 270, 90, 190, 1.2, 1.9), rgba(255, 235, 59, 200)},
		{band(240, 270, 90, 190, 1.45, 1.65), rgba(255, 87, 34, 255)},
		{segment(240, 270, 240+200*math.Cos(1.1), 270-200*math.Sin(1.1), 8), white},
		{circle(240, 270, 20), white},
	}},
}

var (
	artOnce  sync.Once
	artBytes map[string][]byte
)

// drawArt renders a design with 4×4 samples per pixel, so edges are smooth.
func drawArt(d artDesign) []byte {
	img := image.NewNRGBA(image.Rect(0, 0, artWidth, artHeight))
	const n = 4
	for py := 0; py < artHeight; py++ {
		t := float64(py) / float64(artHeight-1)
		bg := [3]float64{}
		for i, c := range [][2]uint8{{d.top.R, d.bottom.R}, {d.top.G, d.bottom.G}, {d.top.B, d.bottom.B}} {
			bg[i] = float64(c[0])*(1-t) + float64(c[1])*t
		}
		for px := 0; px < artWidth; px++ {
			var acc [3]float64
			for sy := 0; sy < n; sy++ {
				for sx := 0; sx < n; sx++ {
					x, y := float64(px)+(float64(sx)+0.5)/n, float64(py)+(float64(sy)+0.5)/n
					c := bg
					for _, l := range d.layers {
						if l.inside(x, y) {
							a := float64(l.col.A) / 255
							c[0] = c[0]*(1-a) + float64(l.col.R)*a
							c[1] = c[1]*(1-a) + float64(l.col.G)*a
							c[2] = c[2]*(1-a) + float64(l.col.B)*a
						}
					}
					for i := range acc {
						acc[i] += c[i]
					}
				}
			}
			img.SetNRGBA(px, py, color.NRGBA{uint8(acc[0]/(n*n) + 0.5), uint8(acc[1]/(n*n) + 0.5), uint8(acc[2]/(n*n) + 0.5), 255})
		}
	}
	var buf bytes.Buffer
	enc := png.Encoder{CompressionLevel: png.BestCompression}
	enc.Encode(&buf, img)
	return buf.Bytes()
}

func gameArt(slug string) ([]byte, bool) {
	artOnce.Do(func() {
		artBytes = map[string][]byte{}
		var mu sync.Mutex
		var wg sync.WaitGroup
		for name, d := range artDesigns {
			wg.Add(1)
			go func(name string, d artDesign) {
				defer wg.Done()
				b := drawArt(d)
				mu.Lock()
				artBytes[name] = b
				mu.Unlock()
			}(name, d)
		}
		wg.Wait()
	})
	b, ok := artBytes[slug]
	return b, ok
}

func hGameArt(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	slug := c.segs[2]
	b, ok := gameArt(slug)
	if !ok {
		return 0, nil, errf(404, "art_not_found", "There is no picture for that game.")
	}
	c.w.Header().Set("Cache-Control", "public, max-age=86400")
	return 200, rawBody{ContentType: "image/png", Data: b}, nil
}
