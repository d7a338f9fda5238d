// The only module that touches the map library. Loaded on first use, with the
// library's stylesheet, so no screen pays for it before it shows a map.
import maplibregl from 'maplibre-gl';
import 'maplibre-gl/dist/maplibre-gl.css';
import { mapStyle, type TileSource } from './tiles';
import { ROUTE } from './plot';
import type { MapBounds, MapLine, MapMarker, MapPoint } from './types';

export interface MapEvents {
  click(lat: number, lng: number): void;
  marker(id: string): void;
  moved(bounds: MapBounds): void;
  tilesFailed(): void;
}

// Tiles that fail this often mean the background is gone, not one bad tile.
const TILE_FAILURES = 3;
// Single points of a clustered layer shown as picture markers at most.
const POINT_MARKS = 100;

export class MapEngine {
  private map: maplibregl.Map;
  private marks: maplibregl.Marker[] = [];
  private lines: MapLine[] = [];
  private points: MapPoint[] = [];
  private pointMarks = new Map<string, maplibregl.Marker>();
  private failures = 0;
  private ready = false;

  constructor(container: HTMLElement, tiles: TileSource, private events: MapEvents, locale: Record<string, string> = {}) {
    this.map = new maplibregl.Map({
      container,
      style: mapStyle(tiles),
      center: [0, 20],
      zoom: 1,
      maxZoom: 19,
      attributionControl: { compact: true },
      cooperativeGestures: false,
      locale,
    });
    this.map.addControl(new maplibregl.NavigationControl({ showCompass: false }), 'top-right');
    this.map.on('load', () => {
      this.map.addSource('lines', { type: 'geojson', data: this.collection() });
      this.map.addLayer({
        id: 'lines',
        type: 'line',
        source: 'lines',
        layout: { 'line-join': 'round', 'line-cap': 'round' },
        paint: { 'line-color': ['get', 'color'], 'line-width': 4, 'line-opacity': 0.85 },
      });
      this.ready = true;
      this.addPointLayers();
    });
    this.map.on('click', (e) => events.click(e.lngLat.lat, e.lngLat.lng));
    this.map.on('moveend', () => {
      const b = this.map.getBounds();
      events.moved({ south: b.getSouth(), west: b.getWest(), north: b.getNorth(), east: b.getEast() });
    });
    this.map.on('error', (e) => {
      if ((e as { sourceId?: string }).sourceId !== 'tiles' || ++this.failures !== TILE_FAILURES) return;
      events.tilesFailed();
    });
  }

  setMarkers(markers: MapMarker[]): void {
    for (const m of this.marks) m.remove();
    this.marks = markers.map((m) => {
      const mark = new maplibregl.Marker({ element: markElement(m, this.events) }).setLngLat([m.lng, m.lat]).addTo(this.map);
      // Adding a mark names it generically; it keeps the place's name.
      mark.getElement().setAttribute('aria-label', m.title);
      return mark;
    });
  }

  setPoints(points: MapPoint[]): void {
    this.points = points;
    if (this.ready) (this.map.getSource('points') as maplibregl.GeoJSONSource).setData(this.pointCollection());
  }

  setLines(lines: MapLine[]): void {
    this.lines = lines;
    if (this.ready) (this.map.getSource('lines') as maplibregl.GeoJSONSource).setData(this.collection());
  }

  // Everything drawn in view; a single place closer in.
  fit(markers: { lat: number; lng: number }[]): void {
    if (markers.length === 0) return;
    const bounds = new maplibregl.LngLatBounds();
    for (const m of markers) bounds.extend([m.lng, m.lat]);
    this.map.fitBounds(bounds, { padding: 48, maxZoom: 15, duration: 0 });
  }

  resize(): void {
    this.map.resize();
  }

  destroy(): void {
    this.map.remove();
  }

  private addPointLayers(): void {
    this.map.addSource('points', { type: 'geojson', data: this.pointCollection(), cluster: true, clusterRadius: 48, clusterMaxZoom: 17 });
    this.map.addLayer({
      id: 'clusters',
      type: 'circle',
      source: 'points',
      filter: ['has', 'point_count'],
      paint: {
        'circle-color': ROUTE,
        'circle-opacity': 0.8,
        'circle-stroke-color': '#fff',
        'circle-stroke-width': 2,
        'circle-radius': ['step', ['get', 'point_count'], 14, 10, 20, 50, 26, 200, 32],
      },
    });
    this.map.on('click', 'clusters', async (e) => {
      const f = e.features?.[0];
      if (!f || f.geometry.type !== 'Point') return;
      const source = this.map.getSource('points') as maplibregl.GeoJSONSource;
      const zoom = await source.getClusterExpansionZoom(f.properties.cluster_id as number);
      this.map.easeTo({ center: f.geometry.coordinates as [number, number], zoom });
    });
    this.map.on('mouseenter', 'clusters', () => (this.map.getCanvas().style.cursor = 'pointer'));
    this.map.on('mouseleave', 'clusters', () => (this.map.getCanvas().style.cursor = ''));
    this.map.on('moveend', () => this.markSinglePoints());
    this.map.on('sourcedata', (e) => e.sourceId === 'points' && e.isSourceLoaded && this.markSinglePoints());
  }

  // The points not merged at this zoom, in view, get their picture marker.
  private markSinglePoints(): void {
    if (!this.points.length && !this.pointMarks.size) return;
    const byId = new Map(this.points.map((p) => [p.id, p]));
    const bounds = this.map.getBounds();
    const shown = new Set<string>();
    for (const f of this.map.querySourceFeatures('points', { filter: ['!', ['has', 'point_count']] })) {
      const point = byId.get(String(f.properties?.id));
      if (!point || shown.has(point.id) || !bounds.contains([point.lng, point.lat])) continue;
      shown.add(point.id);
      if (shown.size > POINT_MARKS) break;
      if (!this.pointMarks.has(point.id)) {
        const m: MapMarker = { id: point.id, lat: point.lat, lng: point.lng, title: point.title, kind: 'photo', image: point.image };
        const mark = new maplibregl.Marker({ element: markElement(m, this.events) }).setLngLat([point.lng, point.lat]).addTo(this.map);
        mark.getElement().setAttribute('aria-label', point.title);
        this.pointMarks.set(point.id, mark);
      }
    }
    for (const [id, mark] of this.pointMarks) {
      if (shown.has(id)) continue;
      mark.remove();
      this.pointMarks.delete(id);
    }
  }

  private pointCollection(): GeoJSON.FeatureCollection {
    return {
      type: 'FeatureCollection',
      features: this.points.map((p) => ({ type: 'Feature', properties: { id: p.id }, geometry: { type: 'Point', coordinates: [p.lng, p.lat] } })),
    };
  }

  private collection(): GeoJSON.FeatureCollection {
    return {
      type: 'FeatureCollection',
      features: this.lines.map((l) => ({
        type: 'Feature',
        properties: { id: l.id, color: l.color ?? ROUTE },
        geometry: { type: 'LineString', coordinates: l.coordinates },
      })),
    };
  }
}

// Marks are HTML, so their numbers need no font from a glyph server.
function markElement(m: MapMarker, events: MapEvents): HTMLElement {
  const el = document.createElement('button');
  el.type = 'button';
  el.className = `wk-mark wk-mark-${m.kind ?? 'stop'}`;
  el.textContent = m.label ?? '';
  if (m.image) el.append(Object.assign(document.createElement('img'), { src: m.image, alt: '', width: 40, height: 40 }));
  el.title = m.title;
  el.dataset.mark = m.id;
  if (m.color) el.style.setProperty('--mark', m.color);
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    events.marker(m.id);
  });
  return el;
}
