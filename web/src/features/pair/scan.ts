// Reads a QR code from the rear camera: BarcodeDetector when the browser has
// it, else jsQR on frames of at most 640 px, one every 150 ms.
export async function scanQR(timeoutMs = 60_000): Promise<string | null> {
  const stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' } });
  const video = document.createElement('video');
  video.playsInline = true;
  video.srcObject = stream;
  await video.play();
  const overlay = document.createElement('div');
  overlay.style.cssText = 'position:fixed;inset:0;background:#000;z-index:50;display:grid;place-items:center';
  video.style.cssText = 'max-width:100%;max-height:100%';
  const close = document.createElement('button');
  close.textContent = '×';
  close.setAttribute('aria-label', 'Close');
  close.style.cssText = 'position:fixed;top:1rem;right:1rem;color:#fff;background:transparent;font-size:2rem;border:none';
  overlay.append(video, close);
  document.body.append(overlay);
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  const detector = 'BarcodeDetector' in window ? new (window as any).BarcodeDetector({ formats: ['qr_code'] }) : null;
  const { default: jsQR } = await import('jsqr');
  let stopped = false;
  close.onclick = () => (stopped = true);
  const started = Date.now();
  try {
    while (!stopped && Date.now() - started < timeoutMs) {
      await new Promise((r) => setTimeout(r, 150));
      if (detector) {
        const found = await detector.detect(video).catch(() => []);
        if (found[0]?.rawValue) return found[0].rawValue as string;
        continue;
      }
      const scale = Math.min(1, 640 / Math.max(video.videoWidth, video.videoHeight, 1));
      canvas.width = Math.round(video.videoWidth * scale);
      canvas.height = Math.round(video.videoHeight * scale);
      if (!canvas.width) continue;
      ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
      const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
      const code = jsQR(img.data, img.width, img.height);
      if (code?.data) return code.data;
    }
    return null;
  } finally {
    stream.getTracks().forEach((tr) => tr.stop());
    overlay.remove();
  }
}
