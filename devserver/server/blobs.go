package server

import (
	"crypto/md5"
	"crypto/sha256"
	"encoding/hex"
	"errors"
	"fmt"
	"hash"
	"io"
	"os"
	"path/filepath"
	"strconv"
)

// Asset bytes live in files under the blob directory, never in memory: an upload streams into
// a temporary file (hashed on the way) that becomes the asset's blob once it is complete, and a
// download streams the file out. Multipart parts are files of their own until completion
// joins them.

// maxOpenUploads is how many multipart uploads one asset may have open at once.
const maxOpenUploads = 4

// fileBody is a response streamed from an open file (closed after writing).
type fileBody struct {
	ContentType string
	File        *os.File
	Size        int64
}

// openBlobDir makes the blob directory (owner only). A temporary one is removed by Close.
func openBlobDir(dir string) (string, bool, error) {
	if dir == "" {
		d, err := os.MkdirTemp("", "hovella-devserver-blobs-")
		return d, true, err
	}
	return dir, false, os.MkdirAll(dir, 0o700)
}

// removeAssetFilesLocked deletes an asset's blob and any part files.
func removeAssetFilesLocked(a *Asset) {
	if a.Path != "" {
		os.Remove(a.Path)
	}
	for _, mu := range a.Multipart {
		mu.removeParts()
	}
}

func (mu *multipartUpload) removeParts() {
	for _, p := range mu.Parts {
		os.Remove(p)
	}
}

// streamToFile copies at most want+1 bytes of r into a new file in dir and hashes them. It
// returns the file's path (removed again on any error) and the byte count.
func streamToFile(dir string, r io.Reader, want int64, h hash.Hash) (string, int64, error) {
	f, err := os.CreateTemp(dir, "upload-*")
	if err != nil {
		return "", 0, err
	}
	n, err := io.Copy(io.MultiWriter(f, h), io.LimitReader(r, want+1))
	if cerr := f.Close(); err == nil {
		err = cerr
	}
	if err != nil {
		os.Remove(f.Name())
		return "", n, err
	}
	return f.Name(), n, nil
}

// readErr turns a failed body read into the reply: a read that timed out is 408.
func readErr(what string, err error) *apiErr {
	var ne interface{ Timeout() bool }
	if errors.As(err, &ne) && ne.Timeout() {
		return errf(408, "request_timeout", "The %s didn't arrive in time. Check your connection and try again.", what)
	}
	return errf(400, "bad_body", "The %s couldn't be read: %v.", what, err)
}

func hUploadBlob(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	a, e := c.assetWithToken(true)
	dir := s.blobDir
	s.mu.Unlock()
	if e != nil {
		return 0, nil, e
	}
	ct := c.r.Header.Get("Content-Type")
	if ct != a.Mime {
		return 0, nil, errf(400, "content_type_mismatch", "The upload is %q, but %q was declared.", ct, a.Mime)
	}
	c.bodyDeadline(a.Bytes)
	sum := sha256.New()
	path, n, err := streamToFile(dir, c.r.Body, a.Bytes, sum)
	c.entry.BodyBytes = int(n)
	if err != nil {
		return 0, nil, readErr("the upload", err)
	}
	if n != a.Bytes {
		os.Remove(path)
		return 0, nil, errf(400, "size_mismatch", "The upload has %d bytes, but %d were declared.", n, a.Bytes)
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	if e := s.finishAssetLocked(a, path, sum); e != nil {
		os.Remove(path)
		return 0, nil, e
	}
	return 200, assetToDTO(a), nil
}

// finishAssetLocked makes the file at path the asset's content, unless the asset was removed
// or completed by another upload meanwhile.
func (s *Server) finishAssetLocked(a *Asset, path string, sum hash.Hash) *apiErr {
	if s.assets[a.ID] != a {
		return errf(404, "asset_not_found", "That photo or video was removed during the upload.")
	}
	if a.State == "ready" {
		return errf(409, "asset_already_uploaded", "That photo or video is already uploaded and can't be replaced.")
	}
	final := filepath.Join(s.blobDir, a.ID+".blob")
	if err := os.Rename(path, final); err != nil {
		return errf(500, "storage_failed", "The upload couldn't be stored. Try again (%v).", err)
	}
	a.Path = final
	a.SHA256 = hex.EncodeToString(sum.Sum(nil))
	a.State = "ready"
	for id, mu := range a.Multipart {
		mu.removeParts()
		delete(a.Multipart, id)
	}
	return nil
}

func hDownloadBlob(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	a, e := c.assetWithToken(false)
	if e != nil {
		return 0, nil, e
	}
	if a.State != "ready" {
		return 0, nil, errf(409, "asset_not_ready", "That photo or video is still uploading. Try again in a moment.")
	}
	f, err := os.Open(a.Path)
	if err != nil {
		return 0, nil, errf(500, "storage_failed", "That photo or video couldn't be read. Try again (%v).", err)
	}
	return 200, fileBody{ContentType: a.Mime, File: f, Size: a.Bytes}, nil
}

func hMultipartCreate(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	a, e := c.assetWithToken(true)
	if e != nil {
		return 0, nil, e
	}
	if a.Kind != "video" {
		return 0, nil, errf(400, "multipart_not_offered", "Uploads in parts are for videos only.")
	}
	ps := s.tun.MultipartPartSize
	count := (a.Bytes + ps - 1) / ps
	if count > s.tun.MultipartMaxParts {
		return 0, nil, errf(400, "too_many_parts", "That video needs %d parts, more than the %d allowed.", count, s.tun.MultipartMaxParts)
	}
	// The app never aborts an upload it gave up; past a few open ones the oldest goes, so
	// that restarted uploads cannot pile up parts on disk.
	for len(a.Multipart) >= maxOpenUploads {
		var oldest *multipartUpload
		for _, x := range a.Multipart {
			if !x.completing && (oldest == nil || x.created < oldest.created) {
				oldest = x
			}
		}
		if oldest == nil {
			return 0, nil, errf(409, "upload_completing", "An upload of this video is being finished. Try again in a moment.")
		}
		oldest.removeParts()
		delete(a.Multipart, oldest.ID)
	}
	s.uploadSeq++
	mu := &multipartUpload{ID: "mpu_" + randomToken(16), PartSize: ps, PartCount: count, Parts: map[int64]string{}, ETags: map[int64]string{},
		created: s.uploadSeq}
	a.Multipart[mu.ID] = mu
	return 200, map[string]interface{}{"upload_id": mu.ID, "part_size": ps, "part_count": count}, nil
}

func (c *reqCtx) multipart(a *Asset, id string) (*multipartUpload, *apiErr) {
	if id == "" {
		return nil, errf(400, "missing_upload_id", "The upload id is missing (X-Hovella-Multipart-Upload-ID).")
	}
	mu := a.Multipart[id]
	if mu == nil {
		return nil, errf(404, "upload_not_found", "That upload of this video is gone. Start the upload again (%q).", id)
	}
	if mu.completing {
		return nil, errf(409, "upload_completing", "That upload is being finished (%q). Try again in a moment.", id)
	}
	return mu, nil
}

func hMultipartPart(c *reqCtx) (int, interface{}, *apiErr) {
	n, err := strconv.ParseInt(c.segs[4], 10, 64)
	if err != nil || c.segs[4] != strconv.FormatInt(n, 10) {
		return 0, nil, errf(400, "invalid_part_number", "The part number must be a whole number (got %q).", c.segs[4])
	}
	s := c.s
	s.mu.Lock()
	dir := s.blobDir
	a, e := c.assetWithToken(true)
	var mu *multipartUpload
	if e == nil {
		mu, e = c.multipart(a, c.r.Header.Get("X-Hovella-Multipart-Upload-ID"))
	}
	var want int64
	if e == nil {
		if n < 1 || n > mu.PartCount {
			e = errf(400, "invalid_part_number", "Part %d doesn't exist; this upload has parts 1 to %d.", n, mu.PartCount)
		} else {
			want = mu.PartSize
			if n == mu.PartCount {
				want = a.Bytes - (mu.PartCount-1)*mu.PartSize
			}
		}
	}
	s.mu.Unlock()
	if e != nil {
		return 0, nil, e
	}
	if cl := c.r.Header.Get("Content-Length"); cl != strconv.FormatInt(want, 10) {
		return 0, nil, errf(400, "content_length_mismatch", "Part %d must be %d bytes long (Content-Length was %q).", n, want, cl)
	}
	c.bodyDeadline(want)
	sum := md5.New()
	path, got, rerr := streamToFile(dir, c.r.Body, want, sum)
	c.entry.BodyBytes = int(got)
	if rerr != nil {
		return 0, nil, readErr(fmt.Sprintf("part %d", n), rerr)
	}
	if got != want {
		os.Remove(path)
		return 0, nil, errf(400, "size_mismatch", "Part %d arrived with %d bytes instead of %d.", n, got, want)
	}
	if f := s.takePartFault(a.ID, n); f != nil {
		os.Remove(path)
		st := f.Status
		if st == 0 {
			st = 500
		}
		return 0, nil, errf(st, "injected", "Part %d failed on purpose (fault %d).", n, f.ID)
	}
	etag := hex.EncodeToString(sum.Sum(nil))
	s.mu.Lock()
	defer s.mu.Unlock()
	if s.assets[a.ID] != a || a.Multipart[mu.ID] != mu || mu.completing || a.State == "ready" {
		os.Remove(path)
		return 0, nil, errf(409, "upload_gone", "The upload ended while this part was sent. Start the upload again.")
	}
	if old := mu.Parts[n]; old != "" {
		os.Remove(old)
	}
	mu.Parts[n] = path
	mu.ETags[n] = etag
	return 200, map[string]interface{}{"part_number": n, "etag": etag}, nil
}

func hMultipartComplete(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	uploadID, _ := o.str("upload_id", true)
	arr, _ := o.array("parts", true)
	if o.err != nil {
		return 0, nil, fromField(o.err)
	}
	type part struct {
		n    int64
		etag string
	}
	var parts []part
	for i, raw := range arr {
		sub, fe := parseObj(raw, o.strict, fmt.Sprintf("body parts[%d]", i))
		if fe != nil {
			return 0, nil, fromField(badField("parts[%d] must be an object {part_number, etag}", i))
		}
		n, _ := sub.integer("part_number", true)
		et, _ := sub.str("etag", true)
		if fe := sub.done(); fe != nil {
			return 0, nil, fromField(fe)
		}
		parts = append(parts, part{n, et})
	}
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	s := c.s
	s.mu.Lock()
	a, e := c.assetWithToken(true)
	var mu *multipartUpload
	if e == nil {
		mu, e = c.multipart(a, uploadID)
	}
	if e == nil && int64(len(parts)) != mu.PartCount {
		e = errf(400, "incomplete_parts", "The upload has %d parts, but %d were listed.", mu.PartCount, len(parts))
	}
	var files []string
	for i, p := range parts {
		if e != nil {
			break
		}
		switch {
		case p.n != int64(i+1):
			e = errf(400, "parts_out_of_order", "List the parts in order, from 1 to %d.", mu.PartCount)
		case mu.ETags[p.n] == "":
			e = errf(400, "part_missing", "Part %d was never uploaded.", p.n)
		case mu.ETags[p.n] != p.etag:
			e = errf(400, "etag_mismatch", "Part %d doesn't match what was uploaded (etag).", p.n)
		default:
			files = append(files, mu.Parts[p.n])
		}
	}
	if e != nil {
		s.mu.Unlock()
		return 0, nil, e
	}
	// Joining the parts may take a while: it runs outside the lock, with the upload marked so
	// that no part changes meanwhile.
	mu.completing = true
	dir := s.blobDir
	s.mu.Unlock()

	sum := sha256.New()
	path, jerr := joinFiles(dir, files, sum)
	s.mu.Lock()
	defer s.mu.Unlock()
	mu.completing = false
	if jerr != nil {
		return 0, nil, errf(500, "storage_failed", "The parts couldn't be joined. Try again (%v).", jerr)
	}
	if a.Multipart[mu.ID] != mu {
		os.Remove(path)
		return 0, nil, errf(404, "upload_not_found", "The upload ended while it was being finished. Start the upload again.")
	}
	if e := s.finishAssetLocked(a, path, sum); e != nil {
		os.Remove(path)
		return 0, nil, e
	}
	return 200, assetToDTO(a), nil
}

// joinFiles writes the files one after another into a new file in dir, hashing the bytes.
func joinFiles(dir string, files []string, h hash.Hash) (string, error) {
	out, err := os.CreateTemp(dir, "join-*")
	if err != nil {
		return "", err
	}
	w := io.MultiWriter(out, h)
	for _, name := range files {
		f, err := os.Open(name)
		if err == nil {
			_, err = io.Copy(w, f)
			f.Close()
		}
		if err != nil {
			out.Close()
			os.Remove(out.Name())
			return "", err
		}
	}
	if err := out.Close(); err != nil {
		os.Remove(out.Name())
		return "", err
	}
	return out.Name(), nil
}

func hMultipartAbort(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	a, e := c.assetWithToken(true)
	if e != nil {
		return 0, nil, e
	}
	mu, e := c.multipart(a, c.r.Header.Get("X-Hovella-Multipart-Upload-ID"))
	if e != nil {
		return 0, nil, e
	}
	mu.removeParts()
	delete(a.Multipart, mu.ID)
	return 204, nil, nil
}
