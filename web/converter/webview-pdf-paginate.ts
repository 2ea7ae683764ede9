// Places layout items on pages; a heading never ends a page.
export interface Placeable {
  top: number;
  height: number;
  group?: number;
}

export interface Placement {
  page: number;
  offset: number;
}

export function paginate(items: Placeable[], pageHeight: number): { placements: Placement[]; pages: number } {
  const placements: Placement[] = [];
  if (items.length === 0) return { placements, pages: 0 };
  let page = 0;
  let pageTop = 0;
  let i = 0;
  while (i < items.length) {
    const item = items[i];
    const offset = item.top - pageTop;
    const breaks = offset >= pageHeight || (offset + item.height > pageHeight && item.height <= pageHeight && offset > 0);
    if (breaks) {
      const last = i > 0 ? items[i - 1] : undefined;
      const group = last?.group;
      let first = -1;
      if (group !== undefined) {
        first = i - 1;
        while (first > 0 && items[first - 1].group === group) first--;
      }
      page++;
      if (first >= 0 && items[first].top > pageTop) {
        pageTop = items[first].top;
        i = first;
        continue;
      }
      pageTop = item.top;
    }
    placements[i] = { page, offset: item.top - pageTop };
    i++;
  }
  return { placements, pages: page + 1 };
}
